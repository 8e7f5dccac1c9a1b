// A TGLP wired to recording stub handlers and a hand-driven clock.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "relaycore/GLPUnit.h"

class GLPHarness : public ::testing::Test {
protected:
  TGLP GLP;
  std::vector<PCommandRecord> Records;                      // every record OnCommand received
  std::vector<std::pair<std::wstring, std::wstring>> Logs;  // message, details
  std::vector<std::wstring> RateWarnings;
  std::wstring ConsumerReply;  // what OnAfterCommand hands back
  int Batches = 0;             // OnBeforeCommand calls
  int BatchesClosed = 0;       // OnAfterCommand calls
  int Heartbeats = 0;
  uint64_t Clock = 100000;

  GLPHarness() {
    GLP.SetTickSource([this] { return Clock; });
    GLP.SetRateWarningWriter([this](const std::wstring& Msg) { RateWarnings.push_back(Msg); });
    GLP.SetOnLogMessage([this](void*, const std::wstring& Msg, const std::wstring& Details) {
      Logs.emplace_back(Msg, Details);
    });
    GLP.SetOnBeforeCommand([this](TGLP*) { ++Batches; });
    GLP.SetOnCommand(
        [this](TGLP*, PCommandRecord Record) { Records.push_back(std::move(Record)); });
    GLP.SetOnAfterCommand([this](TGLP*, std::wstring& Reply) {
      ++BatchesClosed;
      Reply = ConsumerReply;
    });
    GLP.SetOnHeartbeat([this](TGLP*) { ++Heartbeats; });
  }

  // One line through the buffer path, as an input would hand it over.
  std::wstring Send(const std::wstring& Line) {
    std::wstring buffer = Line + L"\r\n";
    std::wstring reply;
    GLP.ProcessBuffer(buffer, reply);
    EXPECT_TRUE(buffer.empty());
    return reply;
  }

  bool Logged(const std::wstring& Msg) const {
    for (const auto& entry : Logs)
      if (entry.first == Msg) return true;
    return false;
  }

  const std::wstring* DetailsOf(const std::wstring& Msg) const {
    for (const auto& entry : Logs)
      if (entry.first == Msg) return &entry.second;
    return nullptr;
  }

  static std::wstring Error(const std::wstring& Msg) { return L"E\\" + Msg + L"\\\\\r\n"; }
};

inline constexpr const wchar_t* Ack = L"*\r\n";
