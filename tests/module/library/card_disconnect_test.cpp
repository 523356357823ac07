#include "support/module_test.h"
#include "transport/card_connection.h"

namespace quorlet::test {
namespace {

namespace pcsc = platform::pcsc;

class CardDisconnect : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        ASSERT_EQ(context.establish(), pcsc::kSuccess);
    }
    void TearDown() override {
        context.release();
        ModuleTest::TearDown();
    }

    LiveCardHandles liveHandles;
    ScardContext context;
};

// The service may not have heard of a disconnect that failed on the way, and then still holds the card.
TEST_F(CardDisconnect, KeepsTheHandleLiveOnlyWhenTheCallDidNotGetThrough) {
    const std::pair<std::optional<pcsc::Result>, std::size_t> cases[] = {
        {std::nullopt, 0}, {pcsc::kCommError, 1}, {pcsc::kInvalidHandle, 0}, {0x8010001D, 0},  // no service
    };
    for (const auto& [failure, kept] : cases) {
        SCOPED_TRACE(failure.value_or(0));
        CardConnection connection{liveHandles};
        ASSERT_EQ(connection.connect(context, std::string{sim::kReader}), pcsc::kSuccess);
        ASSERT_EQ(liveHandles.size(), 1U);
        if (failure) service.failCall("SCardDisconnect", *failure);
        connection.disconnect();
        EXPECT_FALSE(connection.connected());
        EXPECT_EQ(liveHandles.size(), kept);
        liveHandles.clear();
    }
}

// The handle is struck off after the service has closed it, and so may have given its value to another
// connect.
TEST(LiveCardHandles, AValueGivenAgainStaysLiveWhenTheOldHandleIsStruckOff) {
    LiveCardHandles handles;
    handles.addHandle(0x1234);
    handles.addHandle(0x1234);
    handles.removeHandle(0x1234);
    EXPECT_TRUE(handles.hasHandle(0x1234));
    handles.removeHandle(0x1234);
    EXPECT_FALSE(handles.hasHandle(0x1234));
}

}  // namespace
}  // namespace quorlet::test
