#pragma once
// The caller's side of a parse: called once for every instance path of an answer with what the
// parsed objects of the path's elements know. A parser holds its processor by plain pointer and
// never deletes it; the destructor is virtual so that a host may own its processors through this
// interface, and so that a host's processor compiles without warnings.
#include "navindex/ExportedByZUNNavIndexV2Services.h"
#include "navindex/KUVLists.h"
#include "navindex/KUVMath.h"
#include "navindex/KUVPLMID.h"
#include "navindex/KUVResult.h"
#include "navindex/KUVText.h"

// Thread safety: ProcessPath is called on the thread that runs the parse, one path after the
// other; a processor shared by parsers on several threads must allow overlapping calls.
class ExportedByZUNNavIndexV2Services ZUNINAVIndexV2Processor {
public:
  // ids: the path's elements that have a parsed object, root first. matrices: a copy
  // (KUVMathTransformation*) of the matrix of each of those that has one, matrixCount of them;
  // after the call the parser deletes the entries 1..matrixCount (as the processor left it, at
  // most the list's size), so a processor that keeps some lowers the count. url, timeStamp,
  // type: the last non-empty (non-zero) values along the path. minCorners, maxCorners: one pair
  // per id, (0, 0, 0) twice for an object without a box. The result becomes the path's result.
  virtual HRESULT ProcessPath(KUVListValKUVPLMID& ids, KUVRawCollPV& matrices, int& matrixCount,
                              KUVUnicodeString& url, int& timeStamp, KUVUnicodeString& type,
                              KUVListValKUVMathPoint& minCorners,
                              KUVListValKUVMathPoint& maxCorners) = 0;

  virtual ~ZUNINAVIndexV2Processor() = default;

protected:
  ZUNINAVIndexV2Processor() = default;
  ZUNINAVIndexV2Processor(const ZUNINAVIndexV2Processor&) = default;
  ZUNINAVIndexV2Processor& operator=(const ZUNINAVIndexV2Processor&) = default;
  ZUNINAVIndexV2Processor(ZUNINAVIndexV2Processor&&) = default;
  ZUNINAVIndexV2Processor& operator=(ZUNINAVIndexV2Processor&&) = default;
};
