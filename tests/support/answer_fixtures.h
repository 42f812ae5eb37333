#pragma once
// What the reading suites start from: the answers under tests/fixtures/answers, and a classic
// parser over an answer's text.
#include <fstream>
#include <sstream>
#include <string>

#include "KUVTestHost.h"
#include "navindex/ZUNNavIndexV23DQueryParser.h"

namespace navtest {

// The text of the fixture answer tests/fixtures/answers/<name> (empty when it cannot be read).
inline std::string AnswerFixture(const char* name) {
  std::ifstream file(std::string(NAVINDEX_TESTDATA_DIR) + "/answers/" + name);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

using ParserPtr = kuvtest::Ref<ZUNNavIndexV23DQueryParser>;

// A classic parser over body, calling processor (if any) for a reading of type.
inline ParserPtr MakeParser(const std::string& body, ZUNINAVIndexV2Processor* processor = nullptr,
                            queryType type = NavIndexQuery3D) {
  KUVIOmxInputStream* stream = kuvtest::StreamOver(body);
  ParserPtr parser(new ZUNNavIndexV23DQueryParser(stream, processor, type));
  stream->Release();  // the parser holds its own reference
  return parser;
}

}  // namespace navtest
