// The command framework without an engine: the factory, the payload text and
// its fields, the reply queue, the request decoder and the commands' value
// checks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "IPC/IPCCommand.h"
#include "IPC/IPCRequest.h"
#include "IPC/internal/EngineQuestions.h"
#include "IPC/internal/IPCCommands.h"
#include "IPCCommandFuzzBody.h"
#include "IPCRequestFuzzBody.h"
#include "TaskManager/TaskManager.h"
#include "support/TestSupport.h"

namespace {

// Initialised before main and therefore before any test runs. The value itself is never read,
// hence the attribute.
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

TEST(IPCFactory, MakesTheCommandOfEveryBuiltTypeAndNothingElse) {
  struct Case {
    uint32_t type;
    bool made;
  };
  // The known types run without a gap from 0 to 14. 15 tests the first value past them, and the
  // two large ones test values with the top bit set, which would turn negative in a signed type.
  const Case cases[] = {{0, true},
                        {1, true},
                        {2, true},
                        {3, true},
                        {4, true},
                        {5, true},
                        {6, true},
                        {7, true},
                        {8, true},
                        {9, true},
                        {10, true},
                        {11, true},
                        {12, true},
                        {13, true},
                        {14, true},
                        {15, false},
                        {0x80000000u, false},
                        {0xFFFFFFFFu, false}};
  for (const Case& c : cases) {
    // The core is null, so making a command must work without an engine.
    const std::shared_ptr<IPCCommand> command = CreateIPCCommand(c.type, nullptr);
    EXPECT_EQ(command != nullptr, c.made) << c.type;
    // A command that has not been executed must not count as done, or a caller polling it would
    // stop before it began.
    if (command) EXPECT_FALSE(command->IsFinished()) << c.type;
  }
  // The casts tie each number to its class, which the table above cannot do: two swapped types
  // would still both be made. The temporary pointer lives to the end of the statement, long enough
  // for the comparison with null. Types 1 and 6 are checked only by the table.
  EXPECT_NE(dynamic_cast<OpenProjectCommand*>(CreateIPCCommand(0, nullptr).get()), nullptr);
  EXPECT_NE(dynamic_cast<RefreshListsCommand*>(CreateIPCCommand(4, nullptr).get()), nullptr);
  EXPECT_NE(dynamic_cast<PlayPresentationCommand*>(CreateIPCCommand(5, nullptr).get()), nullptr);
  EXPECT_NE(dynamic_cast<ShootConfettiCommand*>(CreateIPCCommand(7, nullptr).get()), nullptr);
  EXPECT_NE(dynamic_cast<HUDMessageCommand*>(CreateIPCCommand(8, nullptr).get()), nullptr);
  EXPECT_NE(dynamic_cast<LoginWithTokenCommand*>(CreateIPCCommand(9, nullptr).get()), nullptr);
  EXPECT_NE(dynamic_cast<ShutDownCommand*>(CreateIPCCommand(10, nullptr).get()), nullptr);
  EXPECT_NE(dynamic_cast<CloseProjectCommand*>(CreateIPCCommand(11, nullptr).get()), nullptr);
  EXPECT_NE(dynamic_cast<RecordPresentationCommand*>(CreateIPCCommand(12, nullptr).get()), nullptr);
  EXPECT_NE(dynamic_cast<ImportShaderSettingsCommand*>(CreateIPCCommand(2, nullptr).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<ExportShaderSettingsCommand*>(CreateIPCCommand(3, nullptr).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<FindCellsCommand*>(CreateIPCCommand(13, nullptr).get()), nullptr);
  EXPECT_NE(dynamic_cast<ShowCloudSlideCommand*>(CreateIPCCommand(14, nullptr).get()), nullptr);
}

TEST(IPCPayload, TextIsTheBytesBeforeTheLastWhetherOrNotItIsANul) {
  struct Case {
    std::string bytes;
    bool null;
    std::string text;
  };
  // One byte is always dropped from the end, and only there: four bytes "abcd" give "abc", and a
  // NUL in the middle stays part of the text. Zero bytes give an empty text, so the size must not
  // be reduced below zero.
  const Case cases[] = {
      {"", true, ""},
      {"", false, ""},
      {std::string("\0", 1), false, ""},
      {std::string("abc\0", 4), false, "abc"},
      {"abcd", false, "abc"},  // no NUL: the fourth byte is still not read as text
      {std::string("a\0b\0", 4), false, std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    // The vector has no terminator after its bytes, so reading one too far leaves the allocation
    // and can be detected.
    std::vector<char> heap(c.bytes.begin(), c.bytes.end());  // exactly the size, for ASan
    const void* data = c.null ? nullptr : (heap.empty() ? nullptr : heap.data());
    EXPECT_EQ(IPCCommand::PayloadText(data, heap.size()), c.text) << c.bytes.size();
  }
}

TEST(IPCPayload, FieldsKeepEmptyOnes) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    char separator;
    V fields;
  };
  // n separators give n + 1 fields: two tabs make three empty ones, and an empty text is one empty
  // field. Commands that check their field count depend on this, since a blank optional field must
  // not vanish.
  const Case cases[] = {
      {"", '\t', {""}},
      {"A", '\t', {"A"}},
      {"A\tB", '\t', {"A", "B"}},
      {"A\t", '\t', {"A", ""}},
      {"\t\t", '\t', {"", "", ""}},
      {"tok  acc", ' ', {"tok", "", "acc"}},
      {"a b c d", ' ', {"a", "b", "c", "d"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IPCCommand::SplitFields(c.text, c.separator), c.fields) << c.text;
}

TEST(IPCReplies, CommandCountsAsFinishedOnlyOnceEveryReplyIsTaken) {
  // Queues all its replies and finishes on another thread, without waiting for anyone to take
  // them.
  class ThreeReplies : public IPCCommand {
   public:
    ThreeReplies() : IPCCommand(nullptr) {}
    void Execute(const void*, size_t) override {
      m_worker = std::thread([this] {
        PushMessage("one");
        PushMessage("two");
        PushMessage("three");
        Finish();
      });
    }
    // Public so that the test can join it. It must be joined before the command is destroyed, as
    // destroying a joinable thread ends the program.
    std::thread m_worker;
  };
  auto command = std::make_shared<ThreeReplies>();
  command->Execute(nullptr, 0);
  // After the join Finish has been called and three replies wait, which is just the state in which
  // IsFinished must still be false.
  command->m_worker.join();
  std::vector<std::string> got;
  while (!command->IsFinished()) {
    // Stops the test if the command claims to be unfinished with nothing queued; otherwise the
    // loop would pop from an empty queue.
    ASSERT_TRUE(command->HasMessage());
    got.push_back(command->PopMessage());
  }
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_FALSE(command->HasMessage());
}

TEST(IPCCommandValues, ConfettiCountIsDigitsLimitedToOneToFifty) {
  struct Case {
    const char* field;
    int count;
  };
  // Values are clamped to the range, so 0 and "000" give 1 and 75 gives 50. -1 means refused: a
  // sign, a blank, a letter, no digits at all, or a number too large for a 32-bit int. 2147483647
  // is the largest that fits and is clamped to 50; one more is refused.
  const Case cases[] = {{"75", 50},         {"50", 50},         {"3", 3},
                        {"1", 1},           {"0", 1},           {"000", 1},
                        {"2147483647", 50}, {"2147483648", -1}, {"99999999999999999999", -1},
                        {"-1", -1},         {"1a", -1},         {"", -1},
                        {" 3", -1},         {"+3", -1}};
  for (const Case& c : cases) EXPECT_EQ(ConfettiCountOf(c.field), c.count) << c.field;
}

TEST(IPCCommandValues, MessageLineFeedsGetACarriageReturn) {
  EXPECT_EQ(HUDMessageTextOf("Hi\n"), "Hi\r\n");
  EXPECT_EQ(HUDMessageTextOf("a\nb"), "a\r\nb");
  // The line feed gets its carriage return even if one already stands before it, so the conversion
  // is not idempotent: applying it twice doubles the returns.
  EXPECT_EQ(HUDMessageTextOf("a\r\nb"), "a\r\r\nb");
  EXPECT_EQ(HUDMessageTextOf(""), "");
  EXPECT_EQ(HUDMessageTextOf("\n\n"), "\r\n\r\n");
}

TEST(IPCRequestDecoding, SplitsTypeAndPayloadAndRefusesWhatNoCommandTakes) {
  struct Case {
    std::string bytes;
    bool accepted;
    uint32_t type;
    size_t payload;
    const char* refusalPart;
  };
  // Four bytes for the type plus one more than the largest payload; substr(4) below leaves just
  // the oversized payload.
  const std::string big(4 + kIPCMaxPayloadBytes + 1, 'a');
  // The explicit lengths are needed because a C string would end at the first zero byte of the
  // type. The bytes 00 01 00 00 are 256 in little-endian order; a decoder looking at the first
  // byte alone would take them for type 0. A payload of exactly the limit is accepted, one byte
  // more is not, and four bytes are a full request with no payload.
  const Case cases[] = {
      {"", false, 0, 0, "0 bytes is too short"},
      {std::string("\x08\x00", 2), false, 0, 0, "2 bytes is too short"},
      {std::string("\x08\x00\x00", 3), false, 0, 0, "too short"},
      {std::string("\x08\x00\x00\x00", 4), true, 8, 0, ""},
      {std::string("\x08\x00\x00\x00Hi\0", 7), true, 8, 3, ""},
      {std::string("\x0e\x00\x00\x00", 4), true, 14, 0, ""},
      {std::string("\x0f\x00\x00\x00", 4), false, 0, 0, "Unknown command type 15."},
      {std::string("\xff\xff\xff\xff", 4), false, 0, 0, "Unknown command type 4294967295."},
      {std::string("\x00\x01\x00\x00", 4), false, 0, 0, "Unknown command type 256."},
      {std::string("\x08\x00\x00\x00", 4) + std::string(kIPCMaxPayloadBytes, 'a'), true, 8,
       kIPCMaxPayloadBytes, ""},
      {std::string("\x08\x00\x00\x00", 4) + big.substr(4), false, 0, 0, "longer than"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> heap(c.bytes.begin(), c.bytes.end());
    IPCRequest request;
    std::string refusal;
    const bool accepted =
        DecodeIPCRequest(heap.empty() ? nullptr : heap.data(), heap.size(), request, refusal);
    EXPECT_EQ(accepted, c.accepted) << c.bytes.size();
    if (accepted) {
      EXPECT_EQ(request.type, c.type);
      EXPECT_EQ(request.payloadSize, c.payload);
      // The payload pointer is null exactly when the payload is empty, so no request points just
      // past the end of its bytes.
      EXPECT_EQ(request.payload == nullptr, c.payload == 0);
    } else {
      // Only a part of the refusal is compared, which leaves its remaining wording free to change.
      EXPECT_NE(refusal.find(c.refusalPart), std::string::npos) << refusal;
    }
  }
}

TEST(IPCRequestDecoding, FuzzSeedsRunClean) {
  const std::filesystem::path seeds = VelmoraTest::SourceDir() / "fuzz/seeds/ipc-request";
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(seeds)) {
    const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
    std::vector<uint8_t> heap(bytes.begin(), bytes.end());
    VelmoraFuzz::IPCRequestOneInput(heap.data(), heap.size());
    ++count;
  }
  // Without a minimum, an empty seed folder would let the test pass with nothing run.
  EXPECT_GE(count, 5);
}

// Every command's payload handling over the command seeds and the request
// seeds, and over each of them cut short and with bytes changed, the way
// the fuzz target runs them: refusals are replies, nothing waits, and
// every command finishes.
TEST(IPCCommandPayloads, FuzzSeedsAndTheirDamagedFormsRunClean) {
  int count = 0;
  // Collects the type byte of each undamaged seed, so that the last check can tell whether a
  // command has no seed at all.
  std::set<uint32_t> types;
  for (const char* corpus : {"fuzz/seeds/ipc-command", "fuzz/seeds/ipc-request"}) {
    for (const auto& entry :
         std::filesystem::directory_iterator(VelmoraTest::SourceDir() / corpus)) {
      const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
      std::vector<std::string> forms = {bytes};
      // Cuts begin at 4, which keeps the type whole so that the shortened request still reaches
      // its command. A seed of 10 bytes is cut to 4 and to 7.
      for (size_t cut = 4; cut < bytes.size(); cut += 3) forms.push_back(bytes.substr(0, cut));
      for (size_t at = 4; at < bytes.size(); at += 2) {
        std::string changed = bytes;
        // The mask is one of five characters chosen by position. None is zero, so the byte always
        // changes. At position 6 the mask is a space, which turns 'a' into 'A'; at position 4 it
        // is '0', which turns 'a' into 'Q'.
        changed[at] = static_cast<char>(changed[at] ^ "\t \n/0"[at % 5]);
        forms.push_back(changed);
      }
      for (const std::string& form : forms) {
        std::vector<uint8_t> heap(form.begin(), form.end());
        VelmoraFuzz::IPCCommandOneInput(heap.data(), heap.size());
        ++count;
      }
      if (bytes.size() >= 4) types.insert(uint32_t(uint8_t(bytes[0])));
    }
  }
  EXPECT_GE(count, 100);
  // Types count from 0, so there is one more of them than the last number, and the second 1 stands
  // for a single unknown type. With 14 as the last type that makes 16. A new command without a
  // seed fails here, and so does a seed with a second unknown type.
  EXPECT_EQ(types.size(), size_t(kIPCLastMessageType) + 1 + 1) << "every command, and an unknown type";
}

}  // namespace

namespace {

// A command that does nothing, just enough to ask a question on behalf of.
class Idle : public IPCCommand {
 public:
  Idle() : IPCCommand(nullptr) {}
  void Execute(const void*, size_t) override {}
};

}  // namespace

// A question the engine thread did not take up before its deadline is
// withdrawn: it does not run when the engine's next step comes after all.
// One taken up in time gives its answer.
TEST(IPCEngineQuestions, AQuestionNotAnsweredInTimeNeverRunsLater) {
  auto command = std::make_shared<Idle>();
  bool answer = false;
  int asked = 0;
  // Nothing calls the task manager's Update during this wait, so the deadline is sure to pass.
  const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  EXPECT_FALSE(IPCDetail::AskEngineThread(
      command, [&](Core*) { return ++asked > 0; }, soon, answer));
  // The engine's late step: if the question were still queued, it would run now and raise `asked`
  // to 1.
  TaskManager::GetInstance()->Update();
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(answer);

  std::atomic<bool> stop{false};
  // Plays the engine thread by calling Update again and again, so that the second question is
  // picked up while this thread waits for the answer.
  std::thread engine([&] {
    while (!stop.load()) {
      TaskManager::GetInstance()->Update();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Generous, so that a slow machine does not turn the good case into a timeout.
  const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  EXPECT_TRUE(IPCDetail::AskEngineThread(
      command, [&](Core*) { return ++asked > 0; }, later, answer));
  stop.store(true);
  // Joined before `asked` is read, because the engine thread increments it and it is a plain int.
  engine.join();
  // Counts both questions: a 2 would mean that the withdrawn one had run after all.
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(answer);
}
