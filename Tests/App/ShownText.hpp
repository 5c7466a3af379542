#pragma once

// What a person sees of a text set on a widget, decided the way Qt decides it: for the tests that
// require text from outside the application (titles, names, error sentences) to show as typed.

#include <QLabel>
#include <QString>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <vector>

namespace kw::app::test {

struct ShownText {
    QString characters;            // what reads on screen
    std::vector<QString> elements; // markup Qt acts on: "image", "bold", "italic", "underline", "link"
};

// The text as Qt lays it out when it reads it as HTML. Nothing is laid out or painted, so an image
// in it is never loaded.
inline ShownText shownAsRichText(const QString& html) {
    QTextDocument document;
    document.setHtml(html);
    ShownText shown{document.toPlainText(), {}};
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat()) shown.elements.push_back(QStringLiteral("image"));
            if (format.fontWeight() > QFont::Normal) shown.elements.push_back(QStringLiteral("bold"));
            if (format.fontItalic()) shown.elements.push_back(QStringLiteral("italic"));
            if (format.fontUnderline()) shown.elements.push_back(QStringLiteral("underline"));
            if (format.isAnchor()) shown.elements.push_back(QStringLiteral("link"));
        }
    }
    return shown;
}

// A tooltip: the tooltip label takes its text for HTML exactly when Qt::mightBeRichText says so.
inline ShownText shownToolTip(const QString& tip) {
    return Qt::mightBeRichText(tip) ? shownAsRichText(tip) : ShownText{tip, {}};
}

// A label, by the format it resolves to.
inline ShownText shownLabel(const QLabel& label) {
    switch (label.textFormat()) {
        case Qt::PlainText: return {label.text(), {}};
        case Qt::AutoText: return shownToolTip(label.text());
        case Qt::RichText: return shownAsRichText(label.text());
        case Qt::MarkdownText: {
            QTextDocument document;
            document.setMarkdown(label.text());
            return shownAsRichText(document.toHtml());
        }
    }
    return {label.text(), {}};
}

// `shown` is `typed`, holds it whole, or is its beginning cut with an ellipsis.
inline bool readsAsTyped(const QString& shown, const QString& typed) {
    if (shown.contains(typed)) return true;
    const QString ellipsis = QString::fromUtf8("\u2026");
    return shown.endsWith(ellipsis) && shown.size() > 1 && typed.startsWith(shown.chopped(1));
}

}  // namespace kw::app::test
