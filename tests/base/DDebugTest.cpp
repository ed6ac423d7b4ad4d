/*
 * Checks the debug log writer and the event and thread wrappers. The fixture points the log file
 * at a memory source, so a test can read back the bytes written, the size of each write and the
 * number of flushes. SetUp also sets the Japanese locale, which the double-byte tests rely on, and
 * TearDown puts back "C". The thread test pairs two events as a handshake: the worker writes the
 * shared value only after go is set, and the test reads it only after done is set.
 */
#include "base/DDebug.h"

#include <clocale>
#include <string>

#include <windows.h>

#include <gtest/gtest.h>

#include "tests/support/MemorySource.h"

namespace {

using qvtest::MemorySource;

class DDebugTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::setlocale(LC_ALL, "japanese"), nullptr);
        source.Create(1);
        // The source exists before OpenOverride takes a reference to it, so the log writes to
        // memory under the name "log".
        ASSERT_TRUE(debug.GetFile().OpenOverride("log", zolt::DRef<zolt::DDataOverride>(source)));
        debug.SetEnabled(true);
    }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }

    std::string Written() const { return std::string(source->bytes.begin(), source->bytes.end()); }

    zolt::DRef<MemorySource> source;
    zolt::DDebug debug;
};

TEST_F(DDebugTest, LineFeedsBecomeCrLf)
{
    debug.Print("a\nb\r\n");
    EXPECT_EQ(Written(), "a\r\nb\r\n");
    EXPECT_EQ(source->flushes, 1);
    debug.Print("");
    EXPECT_EQ(source->flushes, 2) << "an empty text still flushes";
}

TEST_F(DDebugTest, LongTextArrivesInChunksOf254)
{
    debug.Print(std::string(600, 'x').c_str());
    // 600 bytes at most 254 per write: 254 + 254 = 508, which leaves 92 for the third write.
    EXPECT_EQ(source->writes, (std::vector<int>{254, 254, 92}));
    EXPECT_EQ(Written(), std::string(600, 'x'));
}

TEST_F(DDebugTest, DoubleByteCharacterIsNeverSplit)
{
    // 253 single bytes, then the double-byte character 0x82 0xA0: it must go
    // whole into the first chunk (255 bytes), not be cut at 254.
    std::string text(253, 'x');
    text += "\x82\xA0";
    text += "tail";
    debug.Print(text.c_str());
    ASSERT_EQ(source->writes.size(), 2u);
    // 253 single bytes plus the 2-byte character make 255, and the second write carries the 4
    // bytes of "tail".
    EXPECT_EQ(source->writes[0], 255);
    EXPECT_EQ(Written(), text);

    debug.Print("\x82\n");  // a lead byte takes the line feed as its trail byte
    EXPECT_EQ(Written(), text + "\x82\n");
}

TEST_F(DDebugTest, DisabledTextGoesOnlyToTheDebugger)
{
    debug.SetEnabled(false);
    debug.Print("hidden\n");
    EXPECT_TRUE(source->bytes.empty());
    EXPECT_EQ(source->flushes, 0);
}

TEST(DEventTest, ManualResetEventLocksAndUnlocks)
{
    zolt::DEvent event;
    ASSERT_TRUE(event.Create(true, true));
    EXPECT_FALSE(event.Create(false, false)) << "a second create must fail";
    EXPECT_FALSE(event.IsLocked());
    EXPECT_TRUE(event.Reset());
    EXPECT_TRUE(event.IsLocked());
    EXPECT_EQ(event.Wait(0), 0x102u);  // WAIT_TIMEOUT
    EXPECT_TRUE(event.Unlock());
    EXPECT_EQ(event.Wait(0), 0u);
    EXPECT_TRUE(event.Close());
    EXPECT_TRUE(event.Create(false, false)) << "a closed event can be created again";
}

struct Handshake {
    zolt::DEvent go;
    zolt::DEvent done;
    int value = 0;
};

// Waits for the thread to end and returns its exit code.
DWORD Join(void* handle)
{
    // The 10 s limit turns a hung thread into a failed test, and 0xFFFFFFFF cannot match the 7
    // that the worker returns.
    if (WaitForSingleObject(handle, 10000) != WAIT_OBJECT_0)
        return 0xFFFFFFFF;
    DWORD code = 0;
    GetExitCodeThread(handle, &code);
    return code;
}

unsigned int Worker(void* argument)
{
    auto* shake = static_cast<Handshake*>(argument);
    // Waits with no time limit until the test sets go.
    shake->go.Wait(0xFFFFFFFF);
    shake->value = 42;
    shake->done.Set();
    return 7;
}

TEST(DThreadTest, StartedThreadRunsAndAnswers)
{
    Handshake shake;
    ASSERT_TRUE(shake.go.Create(false, false));
    ASSERT_TRUE(shake.done.Create(false, false));
    zolt::DThread thread;
    ASSERT_TRUE(thread.Start(&Worker, &shake));
    EXPECT_TRUE(thread.IsStarted());
    EXPECT_FALSE(thread.Start(&Worker, &shake)) << "a started thread cannot start again";
    shake.go.Set();
    // The value is read only after done is set, so the worker's write has finished.
    ASSERT_EQ(shake.done.Wait(10000), 0u);
    EXPECT_EQ(shake.value, 42);
    EXPECT_EQ(Join(thread.GetHandle()), 7u);
}

}  // namespace
