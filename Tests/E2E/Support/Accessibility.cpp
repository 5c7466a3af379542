/*
 * Finds and works the elements of a running program's window over the AT-SPI accessibility bus,
 * with blocking D-Bus calls. Searches first ask programService() for the program's name on the
 * bus, then walk() flattens the element tree below the root into a list in tree order, which the
 * find functions filter and the wait functions fetch anew on each round. A Node is a snapshot that
 * also holds the service and path it came from, and press(), perform() and setText() send their
 * calls there. A call that fails or times out gives an empty result, so a program that is gone
 * looks the same as an element that is not there.
 */
#include "E2E/Support/Accessibility.hpp"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <unistd.h>

#include <atomic>
#include <thread>

namespace kw::e2e {
namespace {

const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
// AT-SPI's state bits (the first word of GetState).
constexpr unsigned enabledState = 8;
constexpr unsigned showingState = 25;
// The bound is for one call, and a walk makes several calls for each element, so a search of a
// program that answers slowly can take far longer than this.
constexpr int callTimeoutMs = 5000;

QDBusMessage call(QDBusConnection& bus, const QString& service, const QString& path, const QString& interface,
                  const QString& method, const QList<QVariant>& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, callTimeoutMs);
}

// An error reply, which is also what a timeout gives, and a reply without arguments both become
// nullopt, so callers need only one check.
std::optional<QVariant> firstResult(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    return reply.arguments().first();
}

// Properties.Get wraps its value in a D-Bus variant, hence the second unpacking. An empty string
// means either a failed call or a property that is empty.
QString property(QDBusConnection& bus, const QString& service, const QString& path, const QString& name) {
    const auto result = firstResult(call(bus, service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                         QStringLiteral("Get"), {accessibleInterface, name}));
    if (!result) return {};
    return result->value<QDBusVariant>().variant().toString();
}

std::vector<unsigned> states(QDBusConnection& bus, const QString& service, const QString& path) {
    std::vector<unsigned> words;
    const auto result = firstResult(call(bus, service, path, accessibleInterface, QStringLiteral("GetState")));
    if (!result) return words;
    // QtDBus hands over an array it has not converted as a QDBusArgument, which must be read in
    // order between beginArray and endArray. The argument is const because the overloads that read
    // are the const ones; the others write.
    if (result->canConvert<QDBusArgument>()) {
        const QDBusArgument argument = result->value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            uint word = 0;
            argument >> word;
            words.push_back(word);
        }
        argument.endArray();
    } else {
        for (const QVariant& word : result->toList()) words.push_back(word.toUInt());
    }
    return words;
}

// Each word holds 32 states: bit 25 is in word 0 under the mask 1 << 25, and a bit 40 would be bit
// 8 of word 1. A word that is missing, as after a failed GetState, counts as not set.
bool hasState(const std::vector<unsigned>& words, unsigned bit) {
    const size_t index = bit / 32;
    return index < words.size() && (words[index] & (1u << (bit % 32))) != 0;
}

// Makes each connection's name unique within the process; Qt would hand back the existing
// connection for a name already in use.
std::atomic<int> connections{0};

}  // namespace

// bus_ is opened under connectionName_, so the class must declare the name before the connection:
// members are initialised in the order of declaration.
Accessibility::Accessibility(const std::string& busAddress)
    : connectionName_(QStringLiteral("a11y-") + QString::number(::getpid()) + QStringLiteral("-") +
                      QString::number(connections++)),
      bus_(QDBusConnection::connectToBus(QString::fromStdString(busAddress), connectionName_)) {}

Accessibility::~Accessibility() {
    // Qt keeps a connection open while a QDBusConnection still refers to it, so the member lets go
    // before the name is disconnected.
    bus_ = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(connectionName_);
}

std::optional<QString> Accessibility::programService() {
    // The remembered name is tried first, which saves asking the whole bus. A program started
    // again has a new unique name, so one that no longer answers is dropped and searched for
    // afresh.
    if (service_ && !property(bus_, *service_, rootPath, QStringLiteral("Name")).isEmpty()) return service_;
    service_.reset();
    const QStringList names = bus_.interface() ? bus_.interface()->registeredServiceNames().value() : QStringList();
    for (const QString& name : names) {
        // Unique names start with a colon. Skipping the well-known ones avoids asking the same
        // connection twice, and this object's own connection is left out.
        if (!name.startsWith(QLatin1Char(':')) || name == bus_.baseService()) continue;
        if (property(bus_, name, rootPath, QStringLiteral("Name")).startsWith(QStringLiteral("kestrelwick"))) {
            service_ = name;
            break;
        }
    }
    return service_;
}

void Accessibility::walk(const QString& service, const QString& path, std::vector<Node>& out, int depth, bool all) {
    // Bounds the recursion should the tree be very deep or lead back into itself. The root's
    // children have depth 0.
    if (depth > 64) return;
    const QDBusMessage reply = call(bus_, service, path, accessibleInterface, QStringLiteral("GetChildren"));
    const auto result = firstResult(reply);
    if (!result || !result->canConvert<QDBusArgument>()) return;
    std::vector<std::pair<QString, QString>> children;
    const QDBusArgument argument = result->value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString childService;
        QDBusObjectPath childPath;
        argument.beginStructure();
        argument >> childService >> childPath;
        argument.endStructure();
        // A child is given as a service and a path, and the walk goes on with the child's own
        // service, which need not be its parent's.
        children.emplace_back(childService, childPath.path());
    }
    argument.endArray();
    for (const auto& [childService, childPath] : children) {
        const auto words = states(bus_, childService, childPath);
        // Leaving out an element that is not showing leaves out everything below it too.
        if (!all && !hasState(words, showingState)) continue;
        Node node{childService, childPath, property(bus_, childService, childPath, QStringLiteral("Name")), {},
                  hasState(words, enabledState), depth};
        if (const auto role = firstResult(call(bus_, childService, childPath, accessibleInterface,
                                               QStringLiteral("GetRoleName"))))
            node.role = role->toString();
        // The parent goes in before its descendants, so these follow it directly with greater
        // depths; findWithin() relies on this order.
        out.push_back(node);
        walk(childService, childPath, out, depth + 1, all);
    }
}

std::vector<Accessibility::Node> Accessibility::showing() {
    std::vector<Node> nodes;
    const auto service = programService();
    if (!service) return nodes;
    walk(*service, rootPath, nodes, 0, false);
    return nodes;
}

// Also searches elements that are not showing, unlike find(). An empty role matches any role.
std::optional<Accessibility::Node> Accessibility::findAnywhere(const QString& name, const QString& role) {
    std::vector<Node> nodes;
    const auto service = programService();
    if (!service) return std::nullopt;
    walk(*service, rootPath, nodes, 0, true);
    for (const Node& node : nodes)
        if (node.name == name && (role.isEmpty() || node.role == role)) return node;
    return std::nullopt;
}

std::optional<Accessibility::Node> Accessibility::find(const QString& name, const QString& role) {
    for (const Node& node : showing())
        if (node.name == name && (role.isEmpty() || node.role == role)) return node;
    return std::nullopt;
}

std::optional<Accessibility::Node> Accessibility::findWithin(const QString& container, const QString& name,
                                                             const QString& role) {
    const auto nodes = showing();
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].name != container) continue;
        // The container's descendants end at the first node that is no deeper than it. With the
        // container at depth 2 and 3, 4, 3, 2 after it, three nodes are searched. If none matches,
        // the outer loop tries the next container of that name.
        for (size_t j = i + 1; j < nodes.size() && nodes[j].depth > nodes[i].depth; ++j)
            if (nodes[j].name == name && (role.isEmpty() || nodes[j].role == role)) return nodes[j];
    }
    return std::nullopt;
}

std::optional<Accessibility::Node> Accessibility::findPrefix(const QString& prefix, const QString& role) {
    for (const Node& node : showing())
        if (node.name.startsWith(prefix) && (role.isEmpty() || node.role == role)) return node;
    return std::nullopt;
}

std::optional<Accessibility::Node> Accessibility::waitFor(const QString& name, std::chrono::milliseconds limit,
                                                          const QString& role) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The deadline is checked after a search, so even a limit of zero searches once, and a slow
    // last search can run past the limit.
    for (;;) {
        if (auto node = find(name, role)) return node;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

std::optional<Accessibility::Node> Accessibility::waitForEnabled(const QString& name, std::chrono::milliseconds limit,
                                                                 const QString& role) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Only the first showing match is looked at: while that one is disabled, the wait goes on
        // even if a later element of the same name is enabled.
        if (auto node = find(name, role); node && node->enabled) return node;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

bool Accessibility::press(const Node& node) {
    // Does the element's first action, index 0, whatever it is called; perform() is for choosing
    // one by name.
    const auto result = firstResult(call(bus_, node.service, node.path, QStringLiteral("org.a11y.atspi.Action"),
                                         QStringLiteral("DoAction"), {QVariant::fromValue(0)}));
    return result && result->toBool();
}

bool Accessibility::perform(const Node& node, const QString& action) {
    const QString interface = QStringLiteral("org.a11y.atspi.Action");
    const auto count = firstResult(call(bus_, node.service, node.path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                        QStringLiteral("Get"), {interface, QStringLiteral("NActions")}));
    // A failed call counts as no actions, so the loop is skipped and the result is false.
    const int actions = count ? count->value<QDBusVariant>().variant().toInt() : 0;
    for (int index = 0; index < actions; ++index) {
        // The action's own name ("Press") or the one a person is told ("Play"): a localized name
        // where the bridge offers one, else its description (Qt's bridge gives only that).
        const auto answers = [&](const QString& method) {
            const auto answer = firstResult(call(bus_, node.service, node.path, interface, method,
                                                 {QVariant::fromValue(index)}));
            return answer && answer->toString() == action;
        };
        // A method the bridge does not offer gives an error reply, which counts as no match, and
        // the next one is tried.
        if (!answers(QStringLiteral("GetName")) && !answers(QStringLiteral("GetLocalizedName")) &&
            !answers(QStringLiteral("GetDescription")))
            continue;
        const auto done = firstResult(call(bus_, node.service, node.path, interface, QStringLiteral("DoAction"),
                                           {QVariant::fromValue(index)}));
        // The first action that matches decides the result; later ones are not tried if it is
        // refused.
        return done && done->toBool();
    }
    return false;
}

bool Accessibility::setText(const Node& node, const QString& text) {
    const auto result = firstResult(call(bus_, node.service, node.path, QStringLiteral("org.a11y.atspi.EditableText"),
                                         QStringLiteral("SetTextContents"), {text}));
    return result && result->toBool();
}

std::string Accessibility::describe() {
    std::string text;
    for (const Node& node : showing())
        text += node.role.toStdString() + ": " + node.name.toStdString() + (node.enabled ? "" : " (disabled)") + "\n";
    return text;
}

}  // namespace kw::e2e
