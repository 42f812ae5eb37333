#pragma once
// A processor that keeps what the parser hands over for each path of an answer.
#include <vector>

#include "Report.h"
#include "navindex/ZUNINAVIndexV2Processor.h"

namespace navindex {

class PathCollector final : public ZUNINAVIndexV2Processor {
public:
  HRESULT ProcessPath(KUVListValKUVPLMID& ids, KUVRawCollPV&, int& matrixCount,
                      KUVUnicodeString& url, int& timeStamp, KUVUnicodeString& type,
                      KUVListValKUVMathPoint& minCorners,
                      KUVListValKUVMathPoint& maxCorners) override {
    PathRecord& path = paths.emplace_back();
    for (const KUVPLMID& id : ids) path.ids.emplace_back(id.GetPhysicalId().ToString());
    path.matrices = matrixCount;
    path.url = url.str();
    path.timeStamp = timeStamp;
    path.type = type.str();
    for (const KUVMathPoint& p : minCorners) path.minCorners.push_back(p);
    for (const KUVMathPoint& p : maxCorners) path.maxCorners.push_back(p);
    return S_OK;
  }
  std::vector<PathRecord> paths;
};

}  // namespace navindex
