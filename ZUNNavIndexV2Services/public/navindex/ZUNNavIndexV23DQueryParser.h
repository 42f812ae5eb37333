#pragma once
// Reads an answer of the navigation index: the hits of a 3D or bounding-box answer become parsed
// 3D objects, found by physical id; every instance path of the answer goes to the processor; an
// "errors" answer is reported. The attribute-fetch answer is read into a list of texts instead,
// or into its entries with their positions.
//
// One parser per answer: make it on the entity's content stream, call ParseQueryResponse (or
// ParseQuerytoPLMIDs, or ParseQueryToAttributeValues) once, read the objects, destroy it. The
// parser owns its parsed objects.
#include <memory>
#include <vector>

#include "navindex/ExportedByZUNNavIndexV2Services.h"
#include "navindex/KUVOmxHttp.h"
#include "navindex/KUVOmxJson.h"
#include "navindex/KUVPLMID.h"
#include "navindex/ZUNINAVIndexV2Parser.h"
#include "navindex/ZUNINAVIndexV2Processor.h"
#include "navindex/ZUNNavIndexV23DParsedObject.h"
#include "navindex/ZUNNavIndexV2AttributeValue.h"

class KUVOmxView;
namespace zun_navindex {
class RecordTable;
struct ShortPathElements;
}  // namespace zun_navindex

// Selects the reading of results: the box reading (bounding boxes and matching path lengths)
// for the answers of the bounding-box query and of the explore-in-context query, the
// representation reading for every other value.
enum queryType : int {
  NavIndexQuery3D = 0,
  NavIndexQueryBoundingBox = 1,
  NavIndexQueryMatchingLengths = 4,
};

// Thread safety: one thread at a time per parser while it parses; once ParseQueryResponse has
// returned, GetParsed3DObject and the objects' getters may be called from several threads at once.
// Distinct parsers on distinct threads are independent (each parses with its thread's own JSON
// parser).
class ExportedByZUNNavIndexV2Services ZUNNavIndexV23DQueryParser : public ZUNINAVIndexV2Parser {
public:
  // Holds a reference to stream until it has been read (or the parser is destroyed); processor
  // may be null and stays the caller's.
  ZUNNavIndexV23DQueryParser(KUVIOmxInputStream* stream, ZUNINAVIndexV2Processor* processor,
                             queryType type);
  ~ZUNNavIndexV23DQueryParser() override;
  ZUNNavIndexV23DQueryParser(const ZUNNavIndexV23DQueryParser&) = delete;
  ZUNNavIndexV23DQueryParser& operator=(const ZUNNavIndexV23DQueryParser&) = delete;

  const KUVMetaObject* GetMetaObject() const noexcept override;
  static const KUVMetaObject& ClassMetaObject() noexcept;

  // Reads the whole stream and parses it: the read's failure code, the JSON failure code,
  // E_FAIL for an answer with neither results nor errors, S_OK for an errors answer, else the
  // code of the last result read.
  HRESULT ParseQueryResponse() override;
  // E_FAIL when the parser holds no object at all; otherwise S_OK, with object set when the
  // physical id is known (left untouched when not). The object stays the parser's.
  HRESULT GetParsed3DObject(KUVPLMID_Any& physicalId, ZUNNavIndexV23DParsedObject*& object);
  // Reads an attribute-fetch answer: appends the value of every entry of format "attribute"
  // (when not empty) to values. Texts appended before a failure stay.
  HRESULT ParseQuerytoPLMIDs(KUVListValKUVUnicodeString& values);
  // Reads an attribute-fetch answer by ParseQuerytoPLMIDs' walk, with its result code, but
  // appends to values every entry of format "attribute" with its positions, also one whose value
  // is empty or absent: those with a value are ParseQuerytoPLMIDs' texts, in the same order.
  // Entries appended before a failure stay.
  HRESULT ParseQueryToAttributeValues(std::vector<ZUNNavIndexV2AttributeValue>& values);

private:
  // Reads the stream whole and parses it (the step every public reading shares).
  HRESULT _ReadDocument(KUVOmxAny& document, int line);
  HRESULT _ParseRootElements(const KUVOmxAny& document);
  HRESULT _ParseRootElements(const KUVOmxAny& document, KUVListValKUVUnicodeString& values);
  HRESULT _ParseRootElements(const KUVOmxAny& document,
                             std::vector<ZUNNavIndexV2AttributeValue>& values);
  HRESULT _ParseErrorElements(const KUVOmxJsonObject& error);
  HRESULT _Parse3DQueryResultElements(const KUVOmxView& result);
  HRESULT _ParseResultElements(const KUVOmxView& result);
  HRESULT _ParsePaths(const KUVOmxAny& path, const zun_navindex::ShortPathElements& ahead);

  KUVIOmxInputStream* stream_;
  ZUNINAVIndexV2Processor* processor_;
  // The records by physical id; the table owns them.
  std::unique_ptr<zun_navindex::RecordTable> objects_;
  // The paths of the answer (cut ones included), walked once every hit is read.
  std::vector<KUVOmxAny> paths_;
  // The arguments of ProcessPath, reset for each path: their buffers serve every path.
  KUVListValKUVPLMID pathIds_;
  KUVRawCollPV pathMatrices_;
  KUVListValKUVMathPoint pathMinCorners_;
  KUVListValKUVMathPoint pathMaxCorners_;
  KUVUnicodeString pathUrl_;
  KUVUnicodeString pathType_;
  // Matrices the processor gave back, reused for the next paths' copies instead of freed.
  std::vector<std::unique_ptr<KUVMathTransformation>> spareMatrices_;
  queryType queryType_;
  unsigned char cloud_;
  // The size of the answer read, -1 when its stream did not tell, and the memory the reading
  // takes beyond the parse (its records and cut paths): what the memory budget counts.
  long long answerBytes_ = -1;
  long long readingBytes_ = 0;
};
