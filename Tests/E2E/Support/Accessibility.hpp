#pragma once

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kw::e2e {

// The program's widgets as a screen reader reads them (AT-SPI on the accessibility bus): found by
// their accessible names among those showing, pressed through their default action and typed
// into through their editable text, as assistive technology does.
class Accessibility {
public:
    struct Node {
        QString service;
        QString path;
        QString name;
        QString role;
        bool enabled = false;
        int depth = 0;  // in the tree, below the program's root
    };

    explicit Accessibility(const std::string& busAddress);
    ~Accessibility();
    Accessibility(const Accessibility&) = delete;
    Accessibility& operator=(const Accessibility&) = delete;

    // Every node of the program that shows, in reading order (depth first); empty while the
    // program has not come up on the bus.
    std::vector<Node> showing();
    // The first showing node named `name` (and of `role` when given).
    std::optional<Node> find(const QString& name, const QString& role = {});
    // The first showing node named `name` inside the showing node named `container` (a dialog).
    std::optional<Node> findWithin(const QString& container, const QString& name, const QString& role = {});
    // The first showing node whose name begins with `prefix`.
    std::optional<Node> findPrefix(const QString& prefix, const QString& role = {});
    // The first node named `name` whether it shows or not (a menu's item while the menu is shut).
    std::optional<Node> findAnywhere(const QString& name, const QString& role = {});
    // Waits for `find` to answer, at most `limit`.
    std::optional<Node> waitFor(const QString& name, std::chrono::milliseconds limit, const QString& role = {});
    // Waits until `find` gives an enabled node.
    std::optional<Node> waitForEnabled(const QString& name, std::chrono::milliseconds limit, const QString& role = {});
    // The node's default action ("Press" for a button, a menu item's trigger); false when refused.
    bool press(const Node& node);
    // The node's action named `action` ("Play" on a game's tile); false when it has none or refused.
    bool perform(const Node& node, const QString& action);
    // Replaces the text of an editable node.
    bool setText(const Node& node, const QString& text);
    // One line per showing node ("role: name"), for a failure's report.
    std::string describe();

private:
    std::optional<QString> programService();
    void walk(const QString& service, const QString& path, std::vector<Node>& out, int depth, bool all);

    QString connectionName_;
    QDBusConnection bus_;
    std::optional<QString> service_;
};

}  // namespace kw::e2e
