// Mounts a FUSE file system that passes calls on to a backing folder and keeps a model of what a
// power cut would leave. Changes to bytes, modes and names are logged in order, and an fsync moves
// the ones it covers into a durable image, whose file bytes lie in a store folder under object
// ids. cut() stops the server and sets aside image, store and log; stateAfter() and restore() then
// replay a chosen subset of that log. restore() rebuilds the backing folder from the result and
// mounts it again. One lock guards the model.
#define FUSE_USE_VERSION 35
#include "Support/CrashFS.hpp"

#include "Support/TempDir.hpp"

#include <fuse.h>
#include <fuse_lowlevel.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <poll.h>
#include <mutex>
#include <set>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace kw::test {

namespace {

// What survives a power cut, per object. Objects carry ids of our own rather than the backing
// inode numbers, which the backing file system reuses once an inode dies while a durable name may
// still point at it.
struct DurableNode {
    enum class Kind { file, folder, symlink } kind = Kind::file;
    // Stands until a creation, a mode change, an fsync or a settling sets the real one.
    mode_t mode = 0644;
    bool hasBytes = false;                    // the bytes are in the store under the id
    std::string target;                       // a symbolic link's
    // Name to object id; hard links are several names with one id.
    std::map<std::string, uint64_t> entries;  // a folder's durable names
};

using DurableImage = std::map<uint64_t, DurableNode>;

DurableNode::Kind durableKindOf(mode_t mode) {
    if (S_ISDIR(mode)) return DurableNode::Kind::folder;
    if (S_ISLNK(mode)) return DurableNode::Kind::symlink;
    return DurableNode::Kind::file;
}

// One change the file system made that is not yet durable.
struct Change {
    enum class Kind { write, resize, mode, create, link, unlink, rename } kind = Kind::write;
    uint64_t object = 0;      // what is written, resized, named, unnamed or moved
    uint64_t folder = 0;      // the folder named in (a rename: the one it leaves)
    std::string name;
    uint64_t toFolder = 0;    // a rename's
    std::string toName;
    uint64_t other = 0;       // a rename: what the new name held (an exchange moves it back)
    bool exchange = false;
    DurableNode::Kind objectKind = DurableNode::Kind::file; // create, link, rename
    mode_t mode = 0;          // create, mode
    std::string target;       // a symbolic link's, at its creation
    off_t offset = 0;         // a write's; a resize: the new size
    std::string bytes;        // a write's
};

// What a change must come after: the earlier changes to the same file's bytes, to the same
// object's mode, to the names of the same folder, or to the same object's names.
enum class ChangeKeyPart : uint64_t { bytes = 0, mode = 1, names = 2, namesOf = 3 };
// The four parts fit below the next id's keys, so no two pairs collide: the mode of object 5 is
// 21, the names in folder 5 are 22, and object 6 starts at 24.
uint64_t changeKey(ChangeKeyPart part, uint64_t id) { return id * 4 + static_cast<uint64_t>(part); }

// Changes of names carry no bytes key. A rename can therefore survive a cut while earlier writes
// to the moved file are lost, which is what happens to a program that renames without an fsync.
std::vector<uint64_t> keysOf(const Change& change) {
    switch (change.kind) {
    case Change::Kind::write:
    case Change::Kind::resize: return {changeKey(ChangeKeyPart::bytes, change.object)};
    case Change::Kind::mode: return {changeKey(ChangeKeyPart::mode, change.object)};
    case Change::Kind::create:
    case Change::Kind::link:
    case Change::Kind::unlink:
        return {changeKey(ChangeKeyPart::names, change.folder), changeKey(ChangeKeyPart::namesOf, change.object)};
    case Change::Kind::rename: {
        std::vector<uint64_t> keys{changeKey(ChangeKeyPart::names, change.folder),
                                   changeKey(ChangeKeyPart::names, change.toFolder),
                                   changeKey(ChangeKeyPart::namesOf, change.object)};
        // Id 0 means that nothing was replaced. As a key it would tie unrelated renames to each
        // other.
        if (change.other) keys.push_back(changeKey(ChangeKeyPart::namesOf, change.other));
        return keys;
    }
    }
    return {};
}

// Adds to `marked` every change that a marked one must come after, so that the set keeps each
// key's own order: walking back, a change sharing a key with one already kept is kept too.
void closeOverOrder(const std::vector<Change>& changes, std::vector<bool>& marked) {
    std::set<uint64_t> needed;
    // One pass from the end is enough, since a change is looked at after everything later has
    // added its keys. Example: a file is created, written and renamed within one folder, and the
    // rename alone is marked. The write shares no key with it and stays unmarked; the creation
    // shares the folder's names and is marked.
    for (size_t i = changes.size(); i-- > 0;) {
        const auto keys = keysOf(changes[i]);
        if (!marked[i]) {
            for (const uint64_t key : keys)
                if (needed.count(key)) marked[i] = true;
        }
        if (marked[i]) needed.insert(keys.begin(), keys.end());
    }
}

// A durable image with some changes applied: file bytes changed by them are held here in full.
struct ImageState {
    DurableImage nodes;
    // An id found here overrides the bytes in the store, which stay as they were.
    std::map<uint64_t, std::string> bytes;
};

// A file that cannot be opened reads as empty.
std::string storedBytes(const fs::path& store, uint64_t id) {
    std::ifstream in(store / std::to_string(id), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Adds the folder if the image lacks it, since names inside a folder can become durable before the
// folder's own name does. A new node starts out as a file, hence the kind is set here.
DurableNode& folderNode(DurableImage& nodes, uint64_t id) {
    auto& node = nodes[id];
    node.kind = DurableNode::Kind::folder;
    return node;
}

// The kind given counts for a new node alone; a node already known keeps its own.
DurableNode& objectNode(DurableImage& nodes, uint64_t id, DurableNode::Kind kind) {
    auto [node, isNew] = nodes.try_emplace(id);
    if (isNew) node->second.kind = kind;
    return node->second;
}

// Applies one change to an image. Names are only taken away when they still name the object the
// change took them from: a set may keep a change without one made before it elsewhere.
void applyChange(ImageState& image, const Change& change, const fs::path& store, bool withBytes) {
    // The first use of an id loads its stored bytes into the image, and later changes build on
    // that copy.
    auto bytesOf = [&](uint64_t id) -> std::string& {
        auto found = image.bytes.find(id);
        if (found != image.bytes.end()) return found->second;
        const auto node = image.nodes.find(id);
        const bool stored = node != image.nodes.end() && node->second.hasBytes;
        return image.bytes[id] = stored ? storedBytes(store, id) : std::string();
    };
    switch (change.kind) {
    case Change::Kind::write: {
        objectNode(image.nodes, change.object, DurableNode::Kind::file);
        // makeDurable() passes false. It is reached by syncing a folder, which marks changes of
        // names and modes, and no write shares a key with those.
        if (!withBytes) break;
        std::string& bytes = bytesOf(change.object);
        const size_t end = static_cast<size_t>(change.offset) + change.bytes.size();
        // A write past the end fills the gap with zeros: 5 bytes at offset 10 of a 4-byte file
        // make it 15 bytes long, with bytes 4 to 9 zero.
        if (bytes.size() < end) bytes.resize(end, '\0');
        bytes.replace(static_cast<size_t>(change.offset), change.bytes.size(), change.bytes);
        break;
    }
    case Change::Kind::resize:
        objectNode(image.nodes, change.object, DurableNode::Kind::file);
        if (withBytes) bytesOf(change.object).resize(static_cast<size_t>(change.offset), '\0');
        break;
    case Change::Kind::mode: objectNode(image.nodes, change.object, change.objectKind).mode = change.mode; break;
    case Change::Kind::create: {
        auto [node, isNew] = image.nodes.try_emplace(change.object);
        node->second.kind = change.objectKind;
        node->second.target = change.target;
        // A node already there may hold a later mode from an fsync of the file, made while its
        // creation was still in flight; that mode must stay.
        if (isNew) node->second.mode = change.mode;
        folderNode(image.nodes, change.folder).entries[change.name] = change.object;
        break;
    }
    case Change::Kind::link:
        objectNode(image.nodes, change.object, change.objectKind);
        folderNode(image.nodes, change.folder).entries[change.name] = change.object;
        break;
    case Change::Kind::unlink: {
        auto& entries = folderNode(image.nodes, change.folder).entries;
        const auto found = entries.find(change.name);
        if (found != entries.end() && found->second == change.object) entries.erase(found);
        break;
    }
    case Change::Kind::rename: {
        objectNode(image.nodes, change.object, change.objectKind);
        auto& from = folderNode(image.nodes, change.folder).entries;
        if (change.exchange) {
            // Both names are overwritten in an exchange: with a on object 3 and b on object 4, a
            // then names 4 and b names 3.
            from[change.name] = change.other;
        } else {
            const auto found = from.find(change.name);
            if (found != from.end() && found->second == change.object) from.erase(found);
        }
        // Replaces what the new name held. That object's node stays in the image, out of reach
        // unless it has another name.
        folderNode(image.nodes, change.toFolder).entries[change.toName] = change.object;
        break;
    }
    }
}

// Takes the running hash and returns the next, so digest() can chain pieces of a tree into one
// value.
uint64_t fnv1a(uint64_t hash, std::string_view bytes) {
    for (const unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// What info->fh points to while a file is open. The id is fixed at opening, so a write through the
// descriptor is still logged for the right object after the file lost its last name and its entry
// in `live`.
struct OpenFile {
    int fd;
    uint64_t id;
};

// The same for an open folder; crashFsFsyncdir() takes the id from here, as it uses no path.
struct OpenFolder {
    DIR* dir;
    uint64_t id;
};

// Reads errno, so it belongs straight after the call that failed.
std::string crashFsError(const std::string& what) { return what + ": " + std::strerror(errno); }

} // namespace

struct CrashFS::Server {
    // Declared first because the paths below are built from it, and so destroyed last.
    TempDir base{"crashfs"};
    fs::path backing = base / "backing";
    fs::path mount = base / "mount";
    // One file per object with durable bytes, named by its id.
    fs::path store = base / "store";
    fs::path cutStore = base / "cut-store";

    // Requests are served by a single thread; the lock is there because settle() and the other
    // calls of a test come from threads of their own.
    std::mutex lock;
    std::map<ino_t, uint64_t> live; // backing inode -> id, for objects that still have a name
    DurableImage durable;
    std::vector<Change> changes; // not yet durable, in order
    // Starts at 1, as 0 stands for no object.
    uint64_t nextId = 1;
    uint64_t rootId = 0;

    // The last cut: what was durable (bytes in cutStore) and the changes in flight.
    bool hasCut = false;
    DurableImage cutDurable;
    std::vector<Change> cutChanges;
    uint64_t cutRootId = 0;
    // The files a restore wrote from the cut's stored bytes unchanged (backing path -> stored file).
    std::map<std::string, fs::path> restoredFrom;

    // Null while nothing is mounted; stop() goes by this.
    fuse* session = nullptr;
    std::thread loop;
    // Tells the loop to end. Unmounting alone does not wake a loop blocked reading the device
    // while another mount namespace (one made since the mount: an emulated test run, a confined
    // child) still holds a copy of the mount: the file system lives on there, and so does the read.
    int stopEvent = -1;

    // FUSE paths begin with a slash, so joining the texts is enough.
    std::string real(const char* path) const { return backing.string() + path; }

    // An inode gets its id when first seen. After forgetInode() the same number gets a new id,
    // which keeps a new file from taking over the durable state of a dead one.
    uint64_t idOfInode(ino_t inode) {
        const auto found = live.find(inode);
        if (found != live.end()) return found->second;
        live[inode] = nextId;
        return nextId++;
    }

    // The id of the object at a backing path (not following a final symbolic link), 0 if none.
    uint64_t idAt(const std::string& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return 0;
        return idOfInode(st.st_ino);
    }

    // To be called once the last name is gone, and after the removal was recorded, since recording
    // looks the id up again.
    void forgetInode(const struct stat& st) { live.erase(st.st_ino); }

    void record(Change change) { changes.push_back(std::move(change)); }

    // The folder of a mount path and the last name in it.
    std::pair<uint64_t, std::string> folderAndName(const char* path) {
        // "/a/b" gives the id of "/a" and the name "b". For "/a" the slash is at 0, and the folder
        // is "/" rather than an empty text.
        const std::string text = path;
        const auto slash = text.find_last_of('/');
        const std::string folder = text.substr(0, slash == 0 ? 1 : slash);
        return {idAt(real(folder.c_str())), text.substr(slash + 1)};
    }

    // Records the creation of what now stands at `path`.
    void recordCreated(const char* path) {
        struct stat st {};
        // Runs after the creation, so that the inode and the mode are those the backing folder
        // really gave.
        if (::lstat(real(path).c_str(), &st) != 0) return;
        const auto [folder, name] = folderAndName(path);
        Change change;
        change.kind = Change::Kind::create;
        change.object = idOfInode(st.st_ino);
        change.folder = folder;
        change.name = name;
        change.objectKind = durableKindOf(st.st_mode);
        change.mode = st.st_mode & 07777;
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            // readlink adds no terminating NUL, so its length sets the end of the text.
            const ssize_t n = ::readlink(real(path).c_str(), target, sizeof target);
            change.target.assign(target, n > 0 ? static_cast<size_t>(n) : 0);
        }
        record(std::move(change));
    }

    // The new size travels in `offset`. Growing and shrinking need no separate kinds, as the
    // resize on replay does either.
    void recordResize(uint64_t id, off_t size) {
        Change change;
        change.kind = Change::Kind::resize;
        change.object = id;
        change.offset = size;
        record(std::move(change));
    }

    // Takes out of the changes in flight those `marked` (with what they must come after) and
    // applies them to the durable image.
    void makeDurable(std::vector<bool> marked) {
        // Without this a change could become durable ahead of an earlier one to the same names,
        // and replaying the rest later would end in the wrong state.
        closeOverOrder(changes, marked);
        ImageState image{std::move(durable), {}};
        std::vector<Change> left;
        for (size_t i = 0; i < changes.size(); ++i) {
            if (marked[i]) {
                applyChange(image, changes[i], store, false);
            } else {
                // What stays behind keeps its order, on which later syncs and cuts rely.
                left.push_back(std::move(changes[i]));
            }
        }
        durable = std::move(image.nodes);
        changes = std::move(left);
    }

    // Copies the file's current bytes and mode into the durable image (the fsync of that file):
    // its writes, resizes and mode changes are durable.
    void syncFile(int openFd, uint64_t id) {
        // The caller's descriptor may be write-only; read through a descriptor of our own.
        const int fd = ::open(("/proc/self/fd/" + std::to_string(openFd)).c_str(), O_RDONLY);
        if (fd < 0) throw std::runtime_error(crashFsError("crashfs reopen"));
        struct stat st {};
        ::fstat(fd, &st);
        const std::string copy = (store / std::to_string(id)).string();
        // A fresh file: the old one may be a link to the bytes a cut holds.
        ::unlink(copy.c_str());
        const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0) throw std::runtime_error(crashFsError("crashfs store " + copy));
        char buffer[1 << 16];
        off_t offset = 0;
        for (;;) {
            const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
            if (n <= 0) break;
            (void)!::write(out, buffer, static_cast<size_t>(n));
            offset += n;
        }
        ::close(out);
        ::close(fd);
        // The node may be new: a file can be synced before its name is durable. Its bytes then
        // survive, but no path leads to them until a change of its names is kept too.
        auto& node = durable[id];
        node.kind = DurableNode::Kind::file;
        node.mode = st.st_mode & 07777;
        node.hasBytes = true;
        std::vector<Change> left;
        for (auto& change : changes) {
            // Creation, links and renames of the file stay in flight, because a file's fsync
            // covers no name. The fsync of the folder does that.
            const bool ofFile = change.object == id && (change.kind == Change::Kind::write ||
                                                        change.kind == Change::Kind::resize ||
                                                        change.kind == Change::Kind::mode);
            if (!ofFile) left.push_back(std::move(change));
        }
        changes = std::move(left);
    }

    // The fsync of a folder: the changes to its names and mode are durable, with every change
    // they must come after.
    void syncFolder(uint64_t id) {
        std::vector<bool> marked(changes.size());
        for (size_t i = 0; i < changes.size(); ++i) {
            const auto keys = keysOf(changes[i]);
            // Covers the names inside this folder, not its own name in its parent. After mkdir d,
            // creating d/f and an fsync of d, f is durable in d while d itself can still be lost.
            // A rename from another folder brings that folder's earlier name changes along.
            marked[i] = std::find(keys.begin(), keys.end(), changeKey(ChangeKeyPart::names, id)) != keys.end() ||
                        std::find(keys.begin(), keys.end(), changeKey(ChangeKeyPart::mode, id)) != keys.end();
        }
        makeDurable(std::move(marked));
        // Makes the folder known as one even where no change was marked.
        durable[id].kind = DurableNode::Kind::folder;
    }

    // Takes a folder's names as they are now into the durable image (settling, with no change in
    // flight).
    void adoptFolder(int folderFd, uint64_t id) {
        // closedir() closes the descriptor it was given, and the caller still needs its own. The
        // duplicate shares the read position, hence the rewind before reading.
        const int listing = ::dup(folderFd);
        DIR* dir = ::fdopendir(listing);
        if (!dir) return;
        ::rewinddir(dir);
        std::map<std::string, uint64_t> entries;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            // Names of one inode get one id here, which keeps hard links together.
            const uint64_t child = idOfInode(st.st_ino);
            entries[name] = child;
            auto& node = durable[child];
            // A file's bytes are not taken here; syncTree() does that once the names are known.
            node.kind = durableKindOf(st.st_mode);
            node.mode = st.st_mode & 07777;
            if (S_ISLNK(st.st_mode)) {
                char target[PATH_MAX];
                const ssize_t n = ::readlinkat(folderFd, name.c_str(), target, sizeof target);
                node.target.assign(target, n > 0 ? static_cast<size_t>(n) : 0);
            }
        }
        ::closedir(dir);
        durable[id].kind = DurableNode::Kind::folder;
        durable[id].entries = std::move(entries);
    }

    // Makes the tree below `path` durable as it stands: first the folder's names, then its mode,
    // then each entry found, going down into folders.
    void syncTree(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd < 0) return;
        const uint64_t id = idAt(path);
        adoptFolder(fd, id);
        struct stat own {};
        if (::fstat(fd, &own) == 0) durable[id].mode = own.st_mode & 07777;
        // The calls inside this loop add nodes to `durable` while one node's entries are walked.
        // That works because a std::map keeps its elements in place on insertion, and because the
        // calls below replace the entries of other folders, not of this one.
        for (const auto& [name, child] : durable[id].entries) {
            const std::string childPath = path + "/" + name;
            struct stat st {};
            if (::lstat(childPath.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                syncTree(childPath);
            } else if (const auto restored = restoredFrom.find(childPath);
                       S_ISREG(st.st_mode) && restored != restoredFrom.end()) {
                // Brought back unchanged from a cut: its stored bytes are shared, not copied again.
                const fs::path copy = store / std::to_string(child);
                ::unlink(copy.c_str());
                // Sharing works because syncFile() unlinks a store file before writing a new one.
                // The cut's bytes thus stay as they were, and the same cut can be restored again.
                // Both folders lie under `base`, as a hard link cannot cross file systems.
                fs::create_hard_link(restored->second, copy);
                auto& node = durable[child];
                node.kind = DurableNode::Kind::file;
                node.mode = st.st_mode & 07777;
                node.hasBytes = true;
            } else if (S_ISREG(st.st_mode)) {
                const int file = ::open(childPath.c_str(), O_RDONLY | O_NOFOLLOW);
                if (file >= 0) {
                    syncFile(file, child);
                    ::close(file);
                }
            }
        }
        ::close(fd);
    }

    // The caller holds the lock, or the server is not running yet. The log can be dropped first
    // because the backing folder already shows the result of its changes.
    void settleLocked() {
        changes.clear();
        syncTree(backing.string());
        // Holds for the one settling after a restore; from then on the files may change and no
        // longer match the stored bytes.
        restoredFrom.clear();
    }

    // The last cut with the kept changes applied.
    ImageState imageAfter(const Kept& kept, bool withBytes) const {
        // Works on a copy, so one cut can be replayed with many different subsets.
        ImageState image{cutDurable, {}};
        // A list shorter than the log counts the rest as lost, so an empty one leaves just what
        // was durable at the cut.
        for (size_t i = 0; i < cutChanges.size() && i < kept.size(); ++i)
            if (kept[i]) applyChange(image, cutChanges[i], cutStore, withBytes);
        return image;
    }

    std::string bytesIn(const ImageState& image, uint64_t id) const {
        // Bytes changed by replayed writes come before the stored ones.
        if (const auto found = image.bytes.find(id); found != image.bytes.end()) return found->second;
        const auto node = image.nodes.find(id);
        return node != image.nodes.end() && node->second.hasBytes ? storedBytes(cutStore, id) : std::string();
    }

    // Hashes names, kinds, modes, link targets and contents, but no ids. Two subsets that lead to
    // the same tree thus give the same value. The entries are in a sorted map, so the order of
    // creation does not matter, and hard links count like equal copies.
    void digest(const ImageState& image, uint64_t folder, uint64_t& hash, std::set<uint64_t>& folders) const {
        // Each folder is entered once, which also ends the recursion should names form a loop.
        if (!folders.insert(folder).second) return;
        const auto found = image.nodes.find(folder);
        if (found == image.nodes.end()) return;
        for (const auto& [name, id] : found->second.entries) {
            const auto node = image.nodes.find(id);
            if (node == image.nodes.end()) continue;
            const DurableNode& object = node->second;
            // The NUL bytes and the colon keep neighbouring fields from running together.
            hash = fnv1a(hash, name + '\0' + std::to_string(static_cast<int>(object.kind)) + ':' +
                                   std::to_string(object.mode) + '\0');
            switch (object.kind) {
            case DurableNode::Kind::folder:
                // The braces mark where a folder ends; otherwise a file in a folder could hash
                // like one beside it.
                hash = fnv1a(hash, "{");
                digest(image, id, hash, folders);
                hash = fnv1a(hash, "}");
                break;
            case DurableNode::Kind::symlink: hash = fnv1a(hash, object.target + '\0'); break;
            case DurableNode::Kind::file: {
                const std::string bytes = bytesIn(image, id);
                // The length comes first, so that contents cannot be mistaken for the entries that
                // follow.
                hash = fnv1a(hash, std::to_string(bytes.size()) + ':');
                hash = fnv1a(hash, bytes);
                break;
            }
            }
        }
    }

    // Writes an image into the (emptied) backing folder.
    void rebuild(const ImageState& image, uint64_t folder, const fs::path& path, std::set<uint64_t>& folders,
                 std::map<uint64_t, fs::path>& files, std::map<std::string, fs::path>& restored) const {
        if (!folders.insert(folder).second) return;
        const auto found = image.nodes.find(folder);
        if (found == image.nodes.end()) return;
        for (const auto& [name, id] : found->second.entries) {
            const auto known = image.nodes.find(id);
            // A name whose object the image does not know is left out.
            if (known == image.nodes.end()) continue;
            const DurableNode& node = known->second;
            const fs::path target = path / name;
            switch (node.kind) {
            case DurableNode::Kind::folder:
                if (folders.count(id)) break; // the same folder under two names cannot be
                ::mkdir(target.c_str(), 0700);
                // The folder gets its own mode after its contents are written. A mode without
                // write permission set earlier would keep a process that is not root from filling
                // it.
                rebuild(image, id, target, folders, files, restored);
                ::chmod(target.c_str(), node.mode);
                break;
            case DurableNode::Kind::symlink:
                (void)!::symlink(node.target.c_str(), target.c_str());
                break;
            case DurableNode::Kind::file:
                // A further name of a file already written becomes a hard link, so the names share
                // their bytes again.
                if (const auto first = files.find(id); first != files.end()) {
                    (void)!::link(first->second.c_str(), target.c_str());
                    break;
                }
                if (const auto changed = image.bytes.find(id); changed != image.bytes.end()) {
                    // The temporary stream is closed at the end of the statement, so the bytes are
                    // out before the mode is set.
                    std::ofstream(target, std::ios::binary) << changed->second;
                } else if (node.hasBytes) {
                    fs::copy_file(cutStore / std::to_string(id), target);
                    // Noted for files copied straight from the store; one with replayed writes has
                    // no stored copy that matches it.
                    restored[target.string()] = cutStore / std::to_string(id);
                } else {
                    ::close(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
                }
                ::chmod(target.c_str(), node.mode);
                files[id] = target;
                break;
            }
        }
    }

    void start();
    void stop();
};

namespace {

// The pointer is the one start() gives to fuse_new(), which crashFsInit() returns to keep it in
// place.
CrashFS::Server& crashFsServer() { return *static_cast<CrashFS::Server*>(fuse_get_context()->private_data); }

// FUSE wants negative error numbers. The result must come straight from the system call, before
// anything else can change errno.
int crashFsResult(int result) { return result < 0 ? -errno : result; }

void* crashFsInit(fuse_conn_info* connection, fuse_config* config) {
    // Nothing may be answered from the kernel's caches: each call must reach the model.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    // Reports the inode numbers of the backing files, so hard links look like one file through the
    // mount too.
    config->use_ino = 1;
    config->hard_remove = 1; // no hidden files for removed open ones
    // With this the path may be null in calls on an open file, so handlers look at info->fh before
    // they use the path.
    config->nullpath_ok = 1;
    config->direct_io = 0;
    config->kernel_cache = 0;
    // Write-through: every write reaches the backing folder before write() returns, so what a
    // killed process wrote is all there, as in the page cache of a machine still running.
    connection->want &= ~FUSE_CAP_WRITEBACK_CACHE;
    // What init returns becomes the private_data of later requests.
    return fuse_get_context()->private_data;
}

int crashFsGetattr(const char* path, struct stat* st, fuse_file_info* info) {
    auto& server = crashFsServer();
    // An open file answers through its descriptor, also once its name is gone. The model is not
    // touched, so no lock is taken.
    if (info && info->fh) return crashFsResult(::fstat(reinterpret_cast<OpenFile*>(info->fh)->fd, st));
    return crashFsResult(::lstat(server.real(path).c_str(), st));
}

int crashFsReadlink(const char* path, char* buffer, size_t size) {
    // One byte is kept back for the NUL that FUSE expects and readlink does not write.
    const ssize_t n = ::readlink(crashFsServer().real(path).c_str(), buffer, size - 1);
    if (n < 0) return -errno;
    buffer[n] = '\0';
    return 0;
}

int crashFsMknod(const char* path, mode_t mode, dev_t device) {
    auto& server = crashFsServer();
    // The lock spans the change in the backing folder and its logging, so the log has the order in
    // which the changes happened. The other handlers that log do the same.
    std::lock_guard guard(server.lock);
    if (::mknod(server.real(path).c_str(), mode, device) != 0) return -errno;
    server.recordCreated(path);
    return 0;
}

int crashFsMkdir(const char* path, mode_t mode) {
    auto& server = crashFsServer();
    std::lock_guard guard(server.lock);
    if (::mkdir(server.real(path).c_str(), mode) != 0) return -errno;
    server.recordCreated(path);
    return 0;
}

// Records the removal of the name at `path`, which named the object `st` describes.
void crashFsRecordRemoved(CrashFS::Server& server, const char* path, const struct stat& st) {
    const auto [folder, name] = server.folderAndName(path);
    Change change;
    change.kind = Change::Kind::unlink;
    // The inode must still be in `live`, or this would hand out a new id and log the removal of an
    // object nobody knows. Callers forget the inode afterwards.
    change.object = server.idOfInode(st.st_ino);
    change.folder = folder;
    change.name = name;
    server.record(std::move(change));
}

int crashFsUnlink(const char* path) {
    auto& server = crashFsServer();
    std::lock_guard guard(server.lock);
    const std::string real = server.real(path);
    struct stat st {};
    // Looked at before the removal, as the name leads nowhere afterwards.
    if (::lstat(real.c_str(), &st) != 0) return -errno;
    if (::unlink(real.c_str()) != 0) return -errno;
    crashFsRecordRemoved(server, path, st);
    // The count dates from before the unlink: 1 means that the last name is now gone, 2 that
    // another one still leads to the object and its id must stay.
    if (st.st_nlink <= 1) server.forgetInode(st);
    return 0;
}

int crashFsRmdir(const char* path) {
    auto& server = crashFsServer();
    std::lock_guard guard(server.lock);
    const std::string real = server.real(path);
    struct stat st {};
    if (::lstat(real.c_str(), &st) != 0) return -errno;
    if (::rmdir(real.c_str()) != 0) return -errno;
    crashFsRecordRemoved(server, path, st);
    // A folder has no second name, so its link count need not be asked.
    server.forgetInode(st);
    return 0;
}

int crashFsSymlink(const char* target, const char* path) {
    auto& server = crashFsServer();
    std::lock_guard guard(server.lock);
    if (::symlink(target, server.real(path).c_str()) != 0) return -errno;
    server.recordCreated(path);
    return 0;
}

int crashFsRename(const char* from, const char* to, unsigned int flags) {
    auto& server = crashFsServer();
    std::lock_guard guard(server.lock);
    const std::string realFrom = server.real(from);
    const std::string realTo = server.real(to);
    struct stat moved {};
    if (::lstat(realFrom.c_str(), &moved) != 0) return -errno;
    // Both ids are taken before the rename, while each name still leads to its old object.
    const uint64_t movedId = server.idOfInode(moved.st_ino);
    struct stat victim {};
    const bool replaces = ::lstat(realTo.c_str(), &victim) == 0;
    const uint64_t otherId = replaces ? server.idOfInode(victim.st_ino) : 0;
    // The folders before the rename: renaming a folder changes the paths beneath it.
    const auto [fromFolder, fromName] = server.folderAndName(from);
    const auto [toFolder, toName] = server.folderAndName(to);
    // Called by number to pass the flags on, which plain rename() does not take.
    if (::syscall(SYS_renameat2, AT_FDCWD, realFrom.c_str(), AT_FDCWD, realTo.c_str(), flags) != 0) return -errno;
    const bool exchange = flags & RENAME_EXCHANGE;
    // Two names of one file: the rename changes nothing.
    if (replaces && victim.st_ino == moved.st_ino) return 0;
    // A replaced file with further links lives on and keeps its id, and so does an exchanged
    // object. Folders are told by kind, as their link count can be above 1 without a second name.
    if (replaces && !exchange && (S_ISDIR(victim.st_mode) || victim.st_nlink <= 1)) server.forgetInode(victim);
    Change change;
    change.kind = Change::Kind::rename;
    change.object = movedId;
    change.folder = fromFolder;
    change.name = fromName;
    change.toFolder = toFolder;
    change.toName = toName;
    change.other = otherId;
    change.exchange = exchange;
    change.objectKind = durableKindOf(moved.st_mode);
    server.record(std::move(change));
    return 0;
}

int crashFsLink(const char* from, const char* to) {
    auto& server = crashFsServer();
    std::lock_guard guard(server.lock);
    if (::link(server.real(from).c_str(), server.real(to).c_str()) != 0) return -errno;
    struct stat st {};
    if (::lstat(server.real(to).c_str(), &st) != 0) return 0;
    const auto [folder, name] = server.folderAndName(to);
    Change change;
    change.kind = Change::Kind::link;
    // The new name leads to the same inode, so this finds the id the file already has.
    change.object = server.idOfInode(st.st_ino);
    change.folder = folder;
    change.name = name;
    change.objectKind = durableKindOf(st.st_mode);
    server.record(std::move(change));
    return 0;
}

int crashFsChmod(const char* path, mode_t mode, fuse_file_info* info) {
    auto& server = crashFsServer();
    std::lock_guard guard(server.lock);
    const int result = info && info->fh ? ::fchmod(reinterpret_cast<OpenFile*>(info->fh)->fd, mode)
                                        : ::chmod(server.real(path).c_str(), mode);
    if (result != 0) return -errno;
    struct stat st {};
    const int looked = info && info->fh ? ::fstat(reinterpret_cast<OpenFile*>(info->fh)->fd, &st)
                                        : ::lstat(server.real(path).c_str(), &st);
    if (looked != 0) return 0;
    Change change;
    change.kind = Change::Kind::mode;
    change.object = server.idOfInode(st.st_ino);
    change.objectKind = durableKindOf(st.st_mode);
    // Logs the mode the object now has, not the one asked for, since the system may drop bits such
    // as setgid.
    change.mode = st.st_mode & 07777;
    server.record(std::move(change));
    return 0;
}

// Owners are not part of the model: nothing is logged, and a restored file belongs to the process
// that rebuilds it.
int crashFsChown(const char* path, uid_t uid, gid_t gid, fuse_file_info* info) {
    if (info && info->fh) return crashFsResult(::fchown(reinterpret_cast<OpenFile*>(info->fh)->fd, uid, gid));
    return crashFsResult(::lchown(crashFsServer().real(path).c_str(), uid, gid));
}

int crashFsTruncate(const char* path, off_t size, fuse_file_info* info) {
    auto& server = crashFsServer();
    std::lock_guard guard(server.lock);
    if (info && info->fh) {
        auto* file = reinterpret_cast<OpenFile*>(info->fh);
        if (::ftruncate(file->fd, size) != 0) return -errno;
        // The id comes from the handle, so this also works for a file whose name is gone.
        server.recordResize(file->id, size);
        return 0;
    }
    if (::truncate(server.real(path).c_str(), size) != 0) return -errno;
    server.recordResize(server.idAt(server.real(path)), size);
    return 0;
}

// Times are passed on without logging as well; a restored file has those of its rebuilding.
int crashFsUtimens(const char* path, const timespec times[2], fuse_file_info* info) {
    if (info && info->fh) return crashFsResult(::futimens(reinterpret_cast<OpenFile*>(info->fh)->fd, times));
    return crashFsResult(::utimensat(AT_FDCWD, crashFsServer().real(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

// Serves both open and create. It must find out itself whether the call makes or empties a file,
// since either is a change to log.
int crashFsOpenWith(const char* path, int flags, mode_t mode, fuse_file_info* info) {
    auto& server = crashFsServer();
    std::lock_guard guard(server.lock);
    struct stat before {};
    // Asked before the open, which may create the file and would hide the difference.
    const bool existed = ::lstat(server.real(path).c_str(), &before) == 0;
    const int fd = ::open(server.real(path).c_str(), flags & ~O_NOFOLLOW, mode);
    if (fd < 0) return -errno;
    struct stat st {};
    ::fstat(fd, &st);
    if (!existed) server.recordCreated(path);
    const uint64_t id = server.idOfInode(st.st_ino);
    // Emptying a file at opening is a resize to 0; a file already empty does not change.
    if (existed && (flags & O_TRUNC) && before.st_size > 0) server.recordResize(id, 0);
    // The handle belongs to the open file until crashFsRelease() deletes it.
    info->fh = reinterpret_cast<uint64_t>(new OpenFile{fd, id});
    return 0;
}

int crashFsOpen(const char* path, fuse_file_info* info) { return crashFsOpenWith(path, info->flags, 0, info); }

int crashFsCreate(const char* path, mode_t mode, fuse_file_info* info) {
    return crashFsOpenWith(path, info->flags | O_CREAT, mode, info);
}

int crashFsRead(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* info) {
    // Reading changes nothing in the model, so it goes without the lock.
    return crashFsResult(static_cast<int>(::pread(reinterpret_cast<OpenFile*>(info->fh)->fd, buffer, size, offset)));
}

int crashFsWrite(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* info) {
    auto& server = crashFsServer();
    std::lock_guard guard(server.lock);
    auto* file = reinterpret_cast<OpenFile*>(info->fh);
    const ssize_t written = ::pwrite(file->fd, buffer, size, offset);
    if (written < 0) return -errno;
    Change change;
    change.kind = Change::Kind::write;
    change.object = file->id;
    change.offset = offset;
    // After a short write, the bytes that reached the backing file are logged and not the whole
    // request.
    change.bytes.assign(buffer, static_cast<size_t>(written));
    server.record(std::move(change));
    return static_cast<int>(written);
}

int crashFsStatfs(const char*, struct statvfs* st) {
    return crashFsResult(::statvfs(crashFsServer().backing.c_str(), st));
}

// libfuse calls this once for each successful open, when the last descriptor for it is closed.
int crashFsRelease(const char*, fuse_file_info* info) {
    auto* file = reinterpret_cast<OpenFile*>(info->fh);
    ::close(file->fd);
    delete file;
    return 0;
}

// The flag for data alone is ignored, so fdatasync counts as a full fsync and makes the mode
// durable too.
int crashFsFsync(const char*, int, fuse_file_info* info) {
    auto& server = crashFsServer();
    std::lock_guard guard(server.lock);
    auto* file = reinterpret_cast<OpenFile*>(info->fh);
    server.syncFile(file->fd, file->id);
    return 0;
}

int crashFsOpendir(const char* path, fuse_file_info* info) {
    auto& server = crashFsServer();
    std::lock_guard guard(server.lock);
    const std::string real = server.real(path);
    DIR* dir = ::opendir(real.c_str());
    if (!dir) return -errno;
    struct stat st {};
    ::fstat(::dirfd(dir), &st);
    // The id is stored for a later fsync of the folder through this handle.
    info->fh = reinterpret_cast<uint64_t>(new OpenFolder{dir, server.idOfInode(st.st_ino)});
    return 0;
}

int crashFsReaddir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* info,
                   fuse_readdir_flags) {
    DIR* dir = reinterpret_cast<OpenFolder*>(info->fh)->dir;
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st {};
        st.st_ino = entry->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        // Offset 0 tells libfuse that the listing comes in one go, which is why the offset asked
        // for is ignored and the folder is read from its start.
        if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
    }
    return 0;
}

int crashFsReleasedir(const char*, fuse_file_info* info) {
    auto* folder = reinterpret_cast<OpenFolder*>(info->fh);
    ::closedir(folder->dir);
    delete folder;
    return 0;
}

int crashFsFsyncdir(const char*, int, fuse_file_info* info) {
    auto& server = crashFsServer();
    std::lock_guard guard(server.lock);
    server.syncFolder(reinterpret_cast<OpenFolder*>(info->fh)->id);
    return 0;
}

int crashFsFallocate(const char*, int mode, off_t offset, off_t length, fuse_file_info* info) {
    // Other modes, such as punching holes, have no matching kind of change, so they are refused
    // rather than left out of the log.
    if (mode != 0) return -EOPNOTSUPP;
    auto& server = crashFsServer();
    std::lock_guard guard(server.lock);
    auto* file = reinterpret_cast<OpenFile*>(info->fh);
    struct stat before {};
    ::fstat(file->fd, &before);
    // posix_fallocate returns the error number itself and does not set errno.
    if (const int error = ::posix_fallocate(file->fd, offset, length); error != 0) return -error;
    struct stat after {};
    ::fstat(file->fd, &after);
    // Space reserved within the file leaves its bytes as they are; growth alone is a change, and
    // replay fills it with zeros.
    if (after.st_size != before.st_size) server.recordResize(file->id, after.st_size);
    return 0;
}

// Operations not set here stay null, and libfuse answers for them itself.
fuse_operations crashFsOperations() {
    fuse_operations ops{};
    ops.init = crashFsInit;
    ops.getattr = crashFsGetattr;
    ops.readlink = crashFsReadlink;
    ops.mknod = crashFsMknod;
    ops.mkdir = crashFsMkdir;
    ops.unlink = crashFsUnlink;
    ops.rmdir = crashFsRmdir;
    ops.symlink = crashFsSymlink;
    ops.rename = crashFsRename;
    ops.link = crashFsLink;
    ops.chmod = crashFsChmod;
    ops.chown = crashFsChown;
    ops.truncate = crashFsTruncate;
    ops.utimens = crashFsUtimens;
    ops.open = crashFsOpen;
    ops.create = crashFsCreate;
    ops.read = crashFsRead;
    ops.write = crashFsWrite;
    ops.statfs = crashFsStatfs;
    ops.release = crashFsRelease;
    ops.fsync = crashFsFsync;
    ops.opendir = crashFsOpendir;
    ops.readdir = crashFsReaddir;
    ops.releasedir = crashFsReleasedir;
    ops.fsyncdir = crashFsFsyncdir;
    ops.fallocate = crashFsFallocate;
    return ops;
}

} // namespace

void CrashFS::Server::start() {
    static const fuse_operations operations = crashFsOperations();
    fuse_args args = FUSE_ARGS_INIT(0, nullptr);
    // The first argument stands for the program's name, as in argv.
    fuse_opt_add_arg(&args, "crashfs");
    session = fuse_new(&args, &operations, sizeof operations, this);
    fuse_opt_free_args(&args);
    if (!session) throw std::runtime_error("crashfs: fuse_new failed");
    // This and the next failure undo the earlier steps and clear `session`, so that a later stop()
    // finds nothing to do.
    if (fuse_mount(session, mount.c_str()) != 0) {
        fuse_destroy(session);
        session = nullptr;
        throw std::runtime_error("crashfs: cannot mount " + mount.string());
    }
    stopEvent = ::eventfd(0, EFD_CLOEXEC);
    if (stopEvent < 0) {
        fuse_unmount(session);
        fuse_destroy(session);
        session = nullptr;
        throw std::runtime_error("crashfs: eventfd failed");
    }
    loop = std::thread([this] {
        fuse_session* const lowLevel = fuse_get_session(session);
        fuse_buf request{};
        while (!fuse_session_exited(lowLevel)) {
            pollfd ready[2] = {{fuse_session_fd(lowLevel), POLLIN, 0}, {stopEvent, POLLIN, 0}};
            // Waits without a time limit; a request or the stop event ends the wait.
            if (::poll(ready, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // Looked at before the device, so a stop wins over requests still waiting there.
            if (ready[1].revents != 0) break;
            const int read = fuse_session_receive_buf(lowLevel, &request);
            if (read == -EINTR || read == -EAGAIN) continue;
            // 0 means that the session has ended, for instance by an unmount from outside; other
            // errors end the loop too.
            if (read <= 0) break;
            fuse_session_process_buf(lowLevel, &request);
        }
        // fuse_session_receive_buf() allocates this buffer on first use and reuses it; freeing it
        // is up to the caller.
        std::free(request.mem);
    });
}

void CrashFS::Server::stop() {
    // May be called more than once: cut() stops the server, and restore() and the destructor do so
    // again. The caller must not hold `lock`, or a handler waiting for it would keep the join
    // below from returning.
    if (!session) return;
    fuse_exit(session);
    const uint64_t one = 1;
    [[maybe_unused]] const auto told = ::write(stopEvent, &one, sizeof one);
    // Joined before the unmount and the destruction, since the loop uses the session until it
    // ends.
    loop.join();
    // With no read left on the device, closing it ends the connection wherever the mount lives on.
    fuse_unmount(session);
    fuse_destroy(session);
    session = nullptr;
    ::close(stopEvent);
    stopEvent = -1;
}

CrashFS::CrashFS() : server_(std::make_unique<Server>()) {
    fs::create_directories(server_->backing);
    fs::create_directories(server_->mount);
    fs::create_directories(server_->store);
    server_->rootId = server_->idAt(server_->backing.string());
    // Settled before the mount, so the empty root is durable and known to the model when the first
    // request comes.
    server_->settleLocked();
    server_->start();
}

// The thread has to be joined before the members go, as destroying a joinable std::thread ends the
// program.
CrashFS::~CrashFS() { server_->stop(); }

const fs::path& CrashFS::mountPoint() const { return server_->mount; }

// Takes the present state as durable, as if everything had been synced. What a test did before
// this no longer counts as in flight.
void CrashFS::settle() {
    std::lock_guard guard(server_->lock);
    server_->settleLocked();
}

// The harshest outcome: of the changes in flight none survives, and the mount is back afterwards.
void CrashFS::crash() {
    cut();
    restore({});
}

// Ends the mount as a power cut would and keeps what is needed to try out its outcomes. The mount
// stays down until restore().
void CrashFS::cut() {
    // Stopped before the lock is taken: a request being served may need the lock to finish.
    server_->stop();
    std::lock_guard guard(server_->lock);
    Server& server = *server_;
    // KW_CRASHFS_LAX=1 keeps everything, as a file system that never loses a write would: the
    // model's own tests must then fail, which shows they test the model.
    const char* lax = std::getenv("KW_CRASHFS_LAX");
    if (lax && std::string(lax) == "1") server.settleLocked();
    fs::remove_all(server.cutStore);
    // The old cut's store was removed just above, since a rename onto a folder with entries fails.
    // Moving the whole folder sets the durable bytes aside without copying them.
    fs::rename(server.store, server.cutStore);
    fs::create_directories(server.store);
    server.cutDurable = std::move(server.durable);
    server.cutChanges = std::move(server.changes);
    server.cutRootId = server.rootId;
    server.durable.clear();
    server.changes.clear();
    server.hasCut = true;
}

// Also the length a Kept needs to decide on each change of the cut.
std::size_t CrashFS::unsyncedChanges() const { return server_->hasCut ? server_->cutChanges.size() : 0; }

CrashFS::Kept CrashFS::orderedSubset(std::mt19937_64& random) const {
    const auto& changes = server_->cutChanges;
    Kept kept(changes.size());
    // A share drawn first, so that sets near empty and near whole come up too.
    const double share = std::uniform_real_distribution<double>(0, 1)(random);
    std::bernoulli_distribution keep(share);
    for (size_t i = 0; i < kept.size(); ++i) kept[i] = keep(random);
    // Adds the changes the drawn ones must come after, so the result can hold more than the share
    // drawn.
    closeOverOrder(changes, kept);
    return kept;
}

// Works out an outcome without touching the backing folder or the mount, so many subsets can be
// compared and the repeated ones skipped before a restore.
std::uint64_t CrashFS::stateAfter(const Kept& kept) const {
    const ImageState image = server_->imageAfter(kept, true);
    // The start value of 64-bit FNV-1a.
    uint64_t hash = 14695981039346656037ull;
    std::set<uint64_t> folders;
    server_->digest(image, server_->cutRootId, hash, folders);
    return hash;
}

// Can be called again for the same cut with another subset, because the cut's image, log and store
// are read here and not changed.
void CrashFS::restore(const Kept& kept) {
    if (!server_->hasCut) throw std::logic_error("crashfs: restore without a cut");
    // An earlier restore() may have left the mount running.
    server_->stop();
    std::lock_guard guard(server_->lock);
    Server& server = *server_;
    // Empties the backing folder but keeps the folder itself, which the paths of the server point
    // to.
    for (const auto& entry : fs::directory_iterator(server.backing)) fs::remove_all(entry.path());
    {
        const ImageState image = server.imageAfter(kept, true);
        std::set<uint64_t> folders;
        std::map<uint64_t, fs::path> files;
        server.rebuild(image, server.cutRootId, server.backing, folders, files, server.restoredFrom);
    }
    // What came back is all durable, under fresh ids.
    server.live.clear();
    // The old nodes and ids belong to files just removed. Ids go on counting up, so none given
    // before the cut comes back.
    server.durable.clear();
    server.changes.clear();
    fs::remove_all(server.store);
    fs::create_directories(server.store);
    // Taken after `live` was emptied, so the root gets a new id as well.
    server.rootId = server.idAt(server.backing.string());
    // Reads the rebuilt tree into the model before the mount, so that no request meets a
    // half-filled image.
    server.settleLocked();
    server.start();
}

// No value means that nothing found here rules out a mount; otherwise the text says what is
// lacking. It does not try to mount, so starting can still fail.
std::optional<std::string> CrashFS::unavailableReason() {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse: " + std::string(std::strerror(errno));
    // Root can mount by itself; other users need the fusermount3 helper.
    if (::geteuid() != 0 && ::access("/usr/bin/fusermount3", X_OK) != 0) return "not root and no fusermount3";
    return std::nullopt;
}

} // namespace kw::test
