/*
 * Opens shared-memory objects that already exist, and lets one class serve both as a lock and as a
 * block of bytes. Each open yields an object with its own descriptor, closed on destruction.
 * `rewrite` takes no lock itself, so a caller that needs its read and write to be one step must
 * run it inside `whileHeld` of a mutex.
 */
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace quorlet::platform {
namespace {

class SharedObject final : public NamedMutex, public SharedBlock {
public:
    static std::unique_ptr<SharedObject> openExisting(std::string name) {
        std::ranges::replace_if(
            name, [](char c) { return c == '/' || c == '\\'; }, '_');
        // The name `a/b\c` becomes `/a_b_c`.
        auto object = std::make_unique<SharedObject>("/" + name);
        // Anyone can create a name here; another user's object could hold the caller up for ever.
        struct stat status {};
        // A failed shm_open leaves the descriptor at -1, on which fstat fails too, so this one
        // check also covers a missing object.
        if (fstat(object->descriptor_, &status) != 0 || status.st_uid != geteuid()) return nullptr;
        return object;
    }

    explicit SharedObject(const std::string& path) : descriptor_{shm_open(path.c_str(), O_RDWR, 0)} {}
    // A copy would close the same descriptor twice.
    SharedObject(const SharedObject&) = delete;
    SharedObject& operator=(const SharedObject&) = delete;
    ~SharedObject() override {
        if (descriptor_ >= 0) close(descriptor_);
    }

    bool whileHeld(const std::function<bool()>& work) override {
        // A signal can interrupt the wait, which then starts again.
        while (flock(descriptor_, LOCK_EX) != 0) {
            if (errno != EINTR) return false;
        }
        const auto release = [](const int* descriptor) { flock(*descriptor, LOCK_UN); };
        // Releases the lock on return and also when `work` throws.
        const std::unique_ptr<const int, decltype(release)> held{&descriptor_, release};
        return work();
    }

    // Read and written, not mapped: touching a mapping that its owner has shortened raises SIGBUS.
    bool rewrite(std::size_t size, const std::function<void(std::span<std::uint8_t>)>& edit) override {
        std::vector<std::uint8_t> block(size);
        // A block shorter than `size` gives a short read, and then `edit` does not run and nothing
        // is written.
        if (pread(descriptor_, block.data(), size, 0) != std::ssize(block)) return false;
        edit(block);
        return pwrite(descriptor_, block.data(), size, 0) == std::ssize(block);
    }

private:
    int descriptor_;
};

}  // namespace

std::optional<std::uint32_t> logonSessionNumber() {
    return geteuid();
}

std::unique_ptr<NamedMutex> NamedMutex::open(const std::string& name) {
    return SharedObject::openExisting(name);
}

std::unique_ptr<SharedBlock> SharedBlock::open(const std::string& name) {
    return SharedObject::openExisting(name);
}

}  // namespace quorlet::platform
