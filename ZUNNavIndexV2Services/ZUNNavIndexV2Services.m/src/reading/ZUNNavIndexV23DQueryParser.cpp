// The parser's life, the reading of the answer's top level and of its errors, and the readings of
// attribute-fetch answers. The result and path readings are in
// ZUNNavIndexV23DQueryParser_Results.cpp.
#include "navindex/ZUNNavIndexV23DQueryParser.h"

#include <algorithm>
#include <climits>
#include <new>
#include <string_view>
#include <vector>

#include "navindex/KUVAssert.h"
#include "navindex/KUVOmxIOUtils.h"
#include "navindex/KUVOmxJsonView.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"
#include "reading/ZUNNavIndexV23DQueryParserInternal.h"
#include "reading/ZUNNavIndexV2PathLookAhead.h"
#include "reading/ZUNNavIndexV2ReadingRules.h"
#include "reading/ZUNNavIndexV2RecordTable.h"

using zun_navindex::kParserSource;

namespace {

// The source line under which ParseQueryResponse reports an unreadable answer to the assertion
// hook: a fixed number, which hosts' diagnostics know, whatever the layout of this file (the
// fetch reading reports the line of its call).
constexpr int kParseQueryResponseReadLine = 117;

}  // namespace

ZUNNavIndexV23DQueryParser::ZUNNavIndexV23DQueryParser(KUVIOmxInputStream* stream,
                                                       ZUNINAVIndexV2Processor* processor,
                                                       queryType type)
    : stream_(stream),
      processor_(processor),
      // The table of parsed objects is made by the reading, where running out of memory becomes
      // its result: a constructor could only throw.
      queryType_(type),
      cloud_(ZUNNavIndexV2QueryServices::IsCloudEnvironment()) {
  if (stream_) stream_->AddRef();
}

ZUNNavIndexV23DQueryParser::~ZUNNavIndexV23DQueryParser() {
  if (stream_) stream_->Release();
}

const KUVMetaObject& ZUNNavIndexV23DQueryParser::ClassMetaObject() noexcept {
  static const KUVMetaObject meta{"ZUNNavIndexV23DQueryParser",
                                  &ZUNINAVIndexV2Parser::ClassMetaObject()};
  return meta;
}

const KUVMetaObject* ZUNNavIndexV23DQueryParser::GetMetaObject() const noexcept {
  return &ClassMetaObject();
}

HRESULT ZUNNavIndexV23DQueryParser::_ReadDocument(KUVOmxAny& document, int line) {
  // The platform takes the parser's reference to the stream and lets it go once read, so that
  // an answer nobody else holds is freed before its parsed form is built rather than living
  // beside it; a body in memory is parsed in place.
  HRESULT read = S_OK;
  if (stream_) answerBytes_ = stream_->Remaining();
  const HRESULT parsed = KUVOmxIOUtils::ParseJson(stream_, document, read);
  if (FAILED(read)) {
    __OmyAssertionFailed(kParserSource, line, "the answer's stream cannot be read");
    return read;
  }
  return parsed;
}

HRESULT ZUNNavIndexV23DQueryParser::ParseQueryResponse() {
  try {
    if (!objects_) objects_ = std::make_unique<zun_navindex::RecordTable>();
    KUVOmxAny document;
    const HRESULT read = _ReadDocument(document, kParseQueryResponseReadLine);
    if (FAILED(read)) return read;
    return _ParseRootElements(document);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT ZUNNavIndexV23DQueryParser::GetParsed3DObject(KUVPLMID_Any& physicalId,
                                                      ZUNNavIndexV23DParsedObject*& object) {
  if (!objects_ || objects_->Empty()) return E_FAIL;
  if (ZUNNavIndexV23DParsedObject* found = objects_->Find(physicalId.ToString())) object = found;
  return S_OK;
}

HRESULT ZUNNavIndexV23DQueryParser::_ParseRootElements(const KUVOmxAny& document) {
  auto readResults = [this](const KUVOmxAny& results) -> HRESULT {
    const bool boxes = zun_navindex::ReadsBoxes(queryType_);
    // The readings walk the parsed answer in place, element after element.
    const KUVOmxView elements(results);
    const int count = elements.Size();
    // Each result may become a record: counted at the most one takes before any is made.
    readingBytes_ = count * zun_navindex::kWorstBytesPerRecord;
    if (!KUVOmxIOUtils::WithinAnswerBudget(answerBytes_, readingBytes_)) return E_OUTOFMEMORY;
    // Answers hold at least as many paths as hits: a table for half the results mostly never
    // grows, and the path list has room for the other half.
    objects_->Reserve(static_cast<std::size_t>(count) / 2);
    paths_.reserve(paths_.size() + static_cast<std::size_t>(count) / 2);
    HRESULT result = E_FAIL;
    elements.ForEachElement([&](const KUVOmxView& element) {
      // A result that is not an object is no hit and no path.
      if (!element.IsMap()) return true;
      result = boxes ? _ParseResultElements(element) : _Parse3DQueryResultElements(element);
      // Only the budget refuses a result this way: the answer as a whole is refused.
      return result != E_OUTOFMEMORY;
    });
    if (result == E_OUTOFMEMORY) return result;

    const zun_navindex::ClassicPaths paths(paths_);
    zun_navindex::PathLookAhead ahead(*objects_, paths);
    for (std::size_t at = 0; at < paths_.size(); ++at) _ParsePaths(paths_[at], ahead.Next(at));
    return result;
  };
  return zun_navindex::ReadResultsOrFirstError(
      document, readResults,
      [this](const KUVOmxJsonObject& error) { return _ParseErrorElements(error); });
}

HRESULT ZUNNavIndexV23DQueryParser::_ParseErrorElements(const KUVOmxJsonObject& error) {
  return zun_navindex::ShowErrorAnswer(error);
}

HRESULT ZUNNavIndexV23DQueryParser::ParseQuerytoPLMIDs(KUVListValKUVUnicodeString& values) {
  try {
    KUVOmxAny document;
    const HRESULT read = _ReadDocument(document, __LINE__);
    if (FAILED(read)) return read;
    return _ParseRootElements(document, values);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT ZUNNavIndexV23DQueryParser::ParseQueryToAttributeValues(
    std::vector<ZUNNavIndexV2AttributeValue>& values) {
  try {
    KUVOmxAny document;
    const HRESULT read = _ReadDocument(document, __LINE__);
    if (FAILED(read)) return read;
    return _ParseRootElements(document, values);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

namespace {

// The one walk of an attribute-fetch answer, which both of its readings run, so that they read
// the same entries and give the same result code. collect.Reserve(entries) is told, before any
// entry, how many entries at the most the answer holds; collect.Take(result, item, attribute,
// value) gets every entry of format "attribute", in answer order, with its 1-based positions.
template <class Collect>
HRESULT ReadFetchAnswer(const KUVOmxAny& document, long long answerBytes, Collect& collect) {
  HRESULT result = E_FAIL;
  KUVOmxAny list;
  if (FAILED(document.MapGetValue("results", list))) return result;
  // A result list may come as an array or as an object, whose member values are the results;
  // likewise a result and its "attributes".
  const KUVOmxView results(list);
  // Room for every entry at once, rather than moving each again every time the list grows: one
  // per attribute entry, but never more than the answer's bytes could hold, so that a hostile
  // answer of tiny entries cannot make the list reserve more than it could fill.
  constexpr long long kSmallestValueEntry = sizeof(R"({"format":"attribute","value":"x"})") - 1;
  long long entries = 0;
  results.ForEachElement([&entries](const KUVOmxView& items) {
    items.ForEachElement([&entries](const KUVOmxView& item) {
      if (item.IsMap()) entries += item.Find("attributes").Size();
    });
  });
  entries = std::min(entries, answerBytes / kSmallestValueEntry);
  if (entries > 0) collect.Reserve(entries);

  // The answer's code is its last result's: S_OK when the result's last item that is an object
  // has "attributes", E_FAIL otherwise.
  int resultPosition = 0;
  results.ForEachElement([&](const KUVOmxView& items) {
    ++resultPosition;
    result = E_FAIL;
    if (items.Size() == 0) return;
    int itemPosition = 0;
    items.ForEachElement([&](const KUVOmxView& item) {
      ++itemPosition;
      // An item that is not an object holds no attributes.
      if (!item.IsMap()) return;
      const KUVOmxView attributes = item.Find("attributes");
      result = attributes.Exists() ? S_OK : E_FAIL;
      int attributePosition = 0;
      attributes.ForEachElement([&](const KUVOmxView& entry) {
        ++attributePosition;
        if (!entry.IsMap()) return;
        // Both read as texts: another kind of value reads as the empty text.
        if (entry.Find("format").StringView() != "attribute") return;
        collect.Take(resultPosition, itemPosition, attributePosition,
                     entry.Find("value").StringView());
      });
    });
  });
  return result;
}

// The classic reading: the values that are not empty, as texts.
class AppendTexts {
public:
  explicit AppendTexts(KUVListValKUVUnicodeString& values) noexcept : values_(values) {}
  void Reserve(long long entries) {
    values_.Reserve(static_cast<int>(std::min<long long>(values_.Size() + entries, INT_MAX)));
  }
  void Take(int, int, int, std::string_view value) {
    if (!value.empty()) values_.Append(KUVUnicodeString(value));
  }

private:
  KUVListValKUVUnicodeString& values_;
};

// Every entry, with where it stands.
class AppendEntries {
public:
  explicit AppendEntries(std::vector<ZUNNavIndexV2AttributeValue>& values) noexcept
      : values_(values) {}
  void Reserve(long long entries) {
    values_.reserve(values_.size() + static_cast<std::size_t>(entries));
  }
  void Take(int result, int item, int attribute, std::string_view value) {
    values_.push_back({result, item, attribute, KUVUnicodeString(value)});
  }

private:
  std::vector<ZUNNavIndexV2AttributeValue>& values_;
};

}  // namespace

HRESULT ZUNNavIndexV23DQueryParser::_ParseRootElements(const KUVOmxAny& document,
                                                       KUVListValKUVUnicodeString& values) {
  AppendTexts collect(values);
  return ReadFetchAnswer(document, answerBytes_, collect);
}

HRESULT ZUNNavIndexV23DQueryParser::_ParseRootElements(
    const KUVOmxAny& document, std::vector<ZUNNavIndexV2AttributeValue>& values) {
  AppendEntries collect(values);
  return ReadFetchAnswer(document, answerBytes_, collect);
}
