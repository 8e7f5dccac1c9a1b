// The line parser on its own: lines in, batches of records and the reply out, through a
// recording sink (no inputs, lock or thread).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relaycore/GLPLineParser.h"

namespace {

// Stands in for the consumer: each ExecuteBatch call stores the parser's records as one batch and
// hands back ConsumerReply, so a test can check both what the parser built and that the consumer's
// reply is passed on.
struct RecordingSink : TGLPParserSink {
  std::vector<std::vector<PCommandRecord>> Batches;
  std::vector<std::wstring> Logs;
  std::wstring ConsumerReply;
  int Heartbeats = 0;

  void ExecuteBatch(std::vector<PCommandRecord>& Records, std::wstring& Reply) override {
    Batches.push_back(std::move(Records));
    // After the move the caller's vector is in a valid but unspecified state; clearing it leaves
    // it plainly empty.
    Records.clear();
    Reply = ConsumerReply;
  }
  // Logging always answers true, so any log line the parser checks this flag for still reaches
  // Logs.
  bool Logging() const override { return true; }
  void Log(const std::wstring& Msg, const std::wstring&) override { Logs.push_back(Msg); }
  void HeartbeatReceived() override { ++Heartbeats; }
};

// Expected kind, channel and Data of one record; the X READ case expects NotGiven as its channel.
struct Rec {
  TGLPCommand Kind;
  int32_t Channel;
  INT_PTR Id;
};

TEST(GLPLineParser, LinesToBatchesAndReplies) {
  const std::wstring ack = L"*\r\n";
  const struct {
    const wchar_t* Name;
    std::wstring Line;
    std::wstring ConsumerReply;
    // Besides an empty Batch, each case gives the ConsumerReply the sink returns and the Reply
    // ParseLine must leave.
    std::vector<Rec> Batch;  // empty: no batch at all
    std::wstring Reply;
  } cases[] = {
      {L"keyword", L"X\\UP\\\\", L"", {{glpc_UP, 0, 0}}, ack},
      {L"direct keys, two records in one batch",
       L"Y\\\xC1\xF8\xC2\xF8\\\\",
       L"",
       {{glpc_READ, 1, 1}, {glpc_READ, 1, 2}},
       ack},
      {L"the consumer's error lines are the reply",
       L"X\\READ\\5\\\\",
       L"E\\Executed: no\\\\\r\n",
       {{glpc_READ, NotGiven, 5}},
       L"E\\Executed: no\\\\\r\n"},
      {L"refused before any record",
       L"X\\GPI\\0\\1\\\\",
       L"",
       {},
       L"E\\Invalid Board in GPI command.\\\\\r\n"},
      {L"checksum error", L"X\\UP\\\\00", L"", {}, L"E\\Incorrect checksum received.\\\\\r\n"},
      {L"right checksum", L"X\\UP\\\\11", L"", {{glpc_UP, 0, 0}}, ack},
      {L"another machine id: no answer", L"m\\2\\show\\\\", L"", {}, L""},
      {L"heartbeat", L"y\\", L"", {}, ack},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.Name)));
    // A new sink, settings and parser for each case, so no batch or log from an earlier case is
    // counted.
    RecordingSink sink;
    TGLPParseSettings settings;
    TGLPLineParser parser(sink, settings);
    sink.ConsumerReply = c.ConsumerReply;
    // Preset to a non-empty value so the foreign machine id case, which expects "", shows that
    // ParseLine empties the reply and does not leave it untouched.
    std::wstring reply = L"stale";
    parser.ParseLine(c.Line, reply);
    EXPECT_EQ(reply, c.Reply);
    // An empty expected batch means ExecuteBatch must never have been called, as for refused
    // lines, another machine's line and the heartbeat.
    if (c.Batch.empty()) {
      EXPECT_TRUE(sink.Batches.empty());
      continue;
    }
    // One line gives at most one batch; the direct keys case gets both of its records, ids 1 and
    // 2, in that single batch.
    ASSERT_EQ(sink.Batches.size(), 1u);
    const auto& batch = sink.Batches[0];
    ASSERT_EQ(batch.size(), c.Batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
      EXPECT_EQ(batch[i]->Command, c.Batch[i].Kind);
      EXPECT_EQ(batch[i]->Channel, c.Batch[i].Channel);
      // For "X\READ\5" Data is 5; for the keyword UP it is 0.
      EXPECT_EQ(batch[i]->Data, c.Batch[i].Id);
    }
  }
}

// The parser is built once and the settings are changed afterwards, so the second reply can only
// differ if the settings are read again for each line.
TEST(GLPLineParser, ReadsItsSettingsAtEveryLine) {
  RecordingSink sink;
  TGLPParseSettings settings;
  TGLPLineParser parser(sink, settings);
  std::wstring reply;
  parser.ParseLine(L"X\\UP\\\\00", reply);
  EXPECT_EQ(reply, L"E\\Incorrect checksum received.\\\\\r\n");
  settings.IgnoreChecksum = true;
  parser.ParseLine(L"X\\UP\\\\00", reply);
  EXPECT_EQ(reply, L"*\r\n");
  ASSERT_EQ(sink.Batches.size(), 1u);
  // The first log entry is the raw text of the first line, checksum characters included, although
  // that line was refused.
  EXPECT_EQ(sink.Logs.front(), L"Incoming (raw): X\\UP\\\\00");
}

}  // namespace
