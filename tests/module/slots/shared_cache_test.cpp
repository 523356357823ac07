/*
 * Checks that the module announces changes to a token in shared memory objects. The tests create
 * these objects themselves, named after the user and the reader, then make PKCS #11 calls and
 * compare the bytes. The first test shows that nothing is written until the mutex object exists,
 * so its place among the declarations matters.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "module/slots/pin_calls.h"
#include "support/keys.h"

namespace quorlet::test {
namespace {

constexpr std::size_t kBlockSize = 32768;

// One of the objects that the other token software would have made.
class SharedObject {
public:
    SharedObject(const std::string& reader, const std::string& suffix, std::string_view start = {})
        : name_{"/Session_" + std::to_string(geteuid()) + "_" QUORLET_SHARED_CACHE_GUID "_" + reader +
                suffix},
          file_{shm_open(name_.c_str(), O_CREAT | O_RDWR, 0600)} {
        Blob block = hex(start);
        // The filler 0xEE is there to be overwritten: the expected contents end without it, so the
        // module has to zero the rest of the block.
        block.resize(kBlockSize, 0xEE);
        EXPECT_EQ(pwrite(file_, block.data(), kBlockSize, 0), ssize_t{kBlockSize});
    }
    ~SharedObject() {
        close(file_);
        shm_unlink(name_.c_str());
    }

    // Without the zeros at its end.
    std::string content() const {
        Blob block(kBlockSize);
        EXPECT_EQ(pread(file_, block.data(), kBlockSize, 0), ssize_t{kBlockSize});
        while (!block.empty() && block.back() == 0) block.pop_back();
        return toHex(block);
    }

private:
    // Declared before file_, since members are initialised in this order and shm_open needs the
    // finished name.
    std::string name_;
    int file_;
};

class SharedCache : public ModuleTest {
protected:
    void start() override {
        service.removeReader();
        service.addReader(reader);
        service.insertCard(sim::makeToken(), reader);
        initialize();
    }

    // Shared memory is the machine's, so the reader gets a name that no other run has.
    const std::string reader = "Signal reader " + std::to_string(getpid());
};

TEST_F(SharedCache, EmptyingATokenAdvancesBothGenerations) {
    const SharedObject map{reader, "_Map0", "00 00 00 00 00 00 FF FF FF FF"};
    const SharedObject data{reader, "_Data0", "00 00 00 00 00 00 FF 01 00 00 00 02 AB CD"};
    const std::string untouched = map.content();
    ASSERT_OK(initToken(*this));
    EXPECT_EQ(map.content(), untouched) << "without the mutex nothing is written";

    const SharedObject mutex{reader, "_Mutex"};
    ASSERT_OK(initToken(*this));
    // Bytes 7 to 10 are a counter with its low byte first: FF FF FF FF wraps to zero in the map,
    // and FF 01 00 00, which is 511, becomes 00 02 00 00 or 512 in the data. There 02 AB CD stay
    // as they were.
    EXPECT_EQ(map.content(), "96 63 01 00 00 00 00 00 00 00 01");
    EXPECT_EQ(data.content(), "F5 23 01 00 00 00 00 02 00 00 01 02 AB CD");
}

TEST_F(SharedCache, ANewKeyContainerAndEveryDestructionAreAnnounced) {
    const SharedObject map{reader, "_Map0", "00 00 00 00 00 00 00 00 00 00"};
    const SharedObject data{reader, "_Data0"};
    const SharedObject mutex{reader, "_Mutex"};
    openSession();
    login();

    const KeyPair rsa = generatePair(*this, rsaPair().with({{CKA_ID, "container"}}));
    EXPECT_EQ(map.content(), "96 63 01 00 00 00 01 00 00 00 01");
    generatePair(*this, ecPair());
    generatePair(*this, gostPair());
    const CK_OBJECT_HANDLE inSession = create({{CKA_CLASS, CKO_DATA}});
    EXPECT_EQ(map.content(), "96 63 01 00 00 00 01 00 00 00 01") << "these join no container";

    // The RSA pair brought the counter to 1. Two destructions make it 3, that of the session
    // object included, and the attempt on a handle already gone adds nothing.
    destroy(rsa.privateKey);
    destroy(inSession);
    EXPECT_EQ(tryDestroy(inSession), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(map.content(), "96 63 01 00 00 00 03 00 00 00 01");
}

}  // namespace
}  // namespace quorlet::test
