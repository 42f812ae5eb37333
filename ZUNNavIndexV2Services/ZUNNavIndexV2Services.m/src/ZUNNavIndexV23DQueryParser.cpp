// The parser's life, the reading of the answer's top level and of its errors, and the reading of
// attribute-fetch answers into texts. The result and path readings are in
// ZUNNavIndexV23DQueryParser_Results.cpp.
#include "ZUNNavIndexV23DQueryParser.h"

#include <new>

#include "KUVAssert.h"
#include "KUVDialogs.h"
#include "ZUNNavIndexV23DQueryParserInternal.h"
#include "ZUNNavIndexV2RecordTable.h"
#include "ZUNNavIndexV2QueryServices.h"

using zun_navindex::kParserSource;

ZUNNavIndexV23DQueryParser::ZUNNavIndexV23DQueryParser(KUVIOmxInputStream* stream,
                                                       ZUNINAVIndexV2Processor* processor,
                                                       queryType type)
    : stream_(stream),
      processor_(processor),
      objects_(std::make_unique<zun_navindex::RecordTable>()),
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
  const HRESULT parsed = KUVOmxIOUtils::ParseJson(stream_, document, read);
  if (FAILED(read)) {
    __OmyAssertionFailed(kParserSource, line, "the answer's stream cannot be read");
    return read;
  }
  return parsed;
}

HRESULT ZUNNavIndexV23DQueryParser::ParseQueryResponse() {
  try {
    KUVOmxAny document;
    const HRESULT read = _ReadDocument(document, 117);
    if (FAILED(read)) return read;
    return _ParseRootElements(document);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT ZUNNavIndexV23DQueryParser::GetParsed3DObject(KUVPLMID_Any& physicalId,
                                                      ZUNNavIndexV23DParsedObject*& object) {
  if (objects_->Empty()) return E_FAIL;
  if (ZUNNavIndexV23DParsedObject* found = objects_->Find(physicalId.ToString())) object = found;
  return S_OK;
}

HRESULT ZUNNavIndexV23DQueryParser::_ParseRootElements(const KUVOmxAny& document) {
  KUVOmxAny results;
  document.MapGetValue("results", results);
  if (!results.IsArray() || results.Size() == 0) {
    KUVOmxAny errors;
    document.MapGetValue("errors", errors);
    if (!errors.IsArray() || errors.Size() == 0) return E_FAIL;
    // Only the first error is read; no path is.
    return _ParseErrorElements(KUVOmxJsonObject(errors[1]));
  }

  const bool boxes = queryType_ == NavIndexQueryBoundingBox ||
                     queryType_ == NavIndexQueryMatchingLengths;
  const int count = results.Size();
  HRESULT result = E_FAIL;
  for (int position = 1; position <= count; ++position) {
    const KUVOmxAny element = results[position];
    // A result that is not an object is no hit and no path.
    if (!element.IsMap()) continue;
    const KUVOmxJsonObject object(element);
    result = boxes ? _ParseResultElements(object) : _Parse3DQueryResultElements(object);
  }

  const int pathCount = paths_.Size();
  for (int position = 1; position <= pathCount; ++position) _ParsePaths(paths_[position]);
  return result;
}

HRESULT ZUNNavIndexV23DQueryParser::_ParseErrorElements(const KUVOmxJsonObject& error) {
  KUVUnicodeString reason;
  KUVUnicodeString code;
  error.GetString("reason", reason);
  error.GetString("code", code);
  if (reason.IsEmpty() || code.IsEmpty() || code.Compare("INVALID_CONFIG") != 2) return S_OK;

  // The service writes "<where>:<what>"; the user is shown the what.
  const int colon = reason.SearchSubString(":", 0, KUVUnicodeString::kFirstOccurrence);
  const KUVUnicodeString shown =
      colon < 0 ? reason : reason.SubString(colon + 1, reason.GetLengthInChar() - colon - 1);
  if (shown.IsEmpty()) return S_OK;

  auto* dialog = new KUVDlgNotify(KUVApplication::MainApplication(), "POPUP", 0x4000);
  dialog->DisplayBlocked(code + ": " + shown, KUVUnicodeString());
  dialog->RequestDelayedDestruction();
  return S_OK;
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

HRESULT ZUNNavIndexV23DQueryParser::_ParseRootElements(const KUVOmxAny& document,
                                                       KUVListValKUVUnicodeString& values) {
  HRESULT result = E_FAIL;
  KUVOmxAny::MapIterator members = document.MapItems();
  std::string_view key;
  KUVOmxAny value;
  while (SUCCEEDED(members.nextItem(key, value))) {
    if (key != "results") continue;
    // A result list may come as an array or as an object, whose member values are the results.
    const int count = value.Size();
    KUVOmxAny element;
    for (int position = 1; position <= count; ++position) {
      value.GetElement(position, element);
      result = _ParseFetchPLMIDResultElements(element, values);
    }
    break;
  }
  return result;
}

HRESULT ZUNNavIndexV23DQueryParser::_ParseFetchPLMIDResultElements(
    const KUVOmxAny& result, KUVListValKUVUnicodeString& values) {
  static const KUVOmxKeyString kAttributes("attributes");
  static const KUVOmxKeyString kFormat("format");
  static const KUVOmxKeyString kValue("value");
  const int items = result.Size();
  if (items == 0) return E_FAIL;
  HRESULT code = E_FAIL;
  // Reused from item to item and entry to entry: each refill is a view into the answer.
  KUVOmxAny item;
  KUVOmxAny attributes;
  KUVOmxAny entry;
  KUVOmxAny member;
  for (int j = 1; j <= items; ++j) {
    result.GetElement(j, item);
    // An item that is not an object holds no attributes.
    if (!item.IsMap()) continue;
    attributes = KUVOmxAny();
    code = item.MapGetValue(kAttributes, attributes);
    const int entries = attributes.Size();
    for (int k = 1; k <= entries; ++k) {
      attributes.GetElement(k, entry);
      if (!entry.IsMap()) continue;
      // Both read as texts: another kind of value reads as the empty text.
      if (FAILED(entry.MapGetValue(kFormat, member)) || member.StringView() != "attribute") continue;
      if (FAILED(entry.MapGetValue(kValue, member)) || member.StringView().empty()) continue;
      values.Append(KUVUnicodeString(member.StringView()));
      code = S_OK;
    }
  }
  return code;
}
