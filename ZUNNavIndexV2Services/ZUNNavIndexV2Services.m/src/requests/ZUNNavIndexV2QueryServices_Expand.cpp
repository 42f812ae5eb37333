// The progressive-expand query and its batches.
#include "ZUNNavIndexV2ExceptionGuard.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"
#include "requests/ZUNNavIndexV2QueryServicesInternal.h"

namespace {

// The batch builders below take at least one root: the query tells the developer of an empty list
// and posts nothing, the private builders add nothing for one. Each route checks once.

bool FirstRootIsPath(const KUVListValKUVPLMID& roots) {
  unsigned char complex = 0;
  roots[1].IsComplex(complex);
  return complex != 0;
}

// One batch for all roots, rooted at the first root's top; its wrap names every root's path.
void AddPathBatch(const KUVListValKUVPLMID& roots, int density, KUVIPLMQuorviV2Filter* filter,
                  KUVOmxJsonObject& document) {
  KUVOmxJsonObject batch = zun_navindex::NewBatch(roots);
  if (density > 0) {
    const KUVOmxJsonArray subAssemblies = zun_navindex::PhysicalIdPaths(roots);
    KUVOmxJsonObject wrap;
    wrap.PutInteger("density", density).PutJsonArray("sub_assemblies", subAssemblies);
    zun_navindex::PutOneProcessor("wrap", wrap, batch);
  }
  zun_navindex::PutExpansionFilter(roots, density, filter, true, batch);
  zun_navindex::PutSingleBatch(batch, document);
}

// One batch per root, in the roots' order: each is the same batch with its own "root".
void AddBatchPerRoot(const KUVListValKUVPLMID& roots, int density, KUVIPLMQuorviV2Filter* filter,
                     KUVOmxJsonObject& document) {
  KUVOmxJsonObject batch = zun_navindex::LabelledBatch();
  KUVOmxJsonArray expands;
  for (int i = 1; i <= roots.Size(); ++i) {
    zun_navindex::PutBatchRoot(zun_navindex::PhysicalIdTextOf(roots[i]), batch);
    if (density > 0) {
      KUVOmxJsonObject wrap;
      wrap.PutInteger("density", density);
      zun_navindex::PutOneProcessor("wrap", wrap, batch);
    }
    zun_navindex::PutExpansionFilter(roots, density, filter, false, batch);
    expands.PutJsonObject(i, batch);
  }
  zun_navindex::PutBatches(expands, document);
}

// The first root chooses the batch.
void AddBatch(const KUVListValKUVPLMID& roots, int density, KUVIPLMQuorviV2Filter* filter,
              KUVOmxJsonObject& document) {
  if (FirstRootIsPath(roots))
    AddPathBatch(roots, density, filter, document);
  else
    AddBatchPerRoot(roots, density, filter, document);
}

}  // namespace

std::optional<KUVOmxJsonObject> zun_navindex::ProgressiveExpandRequest(
    const KUVListValKUVPLMID& roots, int density, KUVIPLMQuorviV2Filter* filter) {
  if (roots.Size() == 0) {
    ReportToDeveloper(__LINE__, "progressive expand without roots: nothing posted");
    return std::nullopt;
  }
  KUVOmxJsonObject document;
  AddBatch(roots, density, filter, document);
  PutStandardOutputs(document);
  return document;
}

KUVOmxHttpEntity* ZUNNavIndexV2QueryServices::Query3DQuorviV2(const KUVListValKUVPLMID& roots,
                                                              int density,
                                                              KUVIPLMQuorviV2Filter* filter) {
  return zun_navindex::GuardedQuery([&]() -> KUVOmxHttpEntity* {
    const std::optional<KUVOmxJsonObject> document =
        zun_navindex::ProgressiveExpandRequest(roots, density, filter);
    return document ? zun_navindex::PostToExpandService(*document) : nullptr;
  });
}

void ZUNNavIndexV2QueryServices::_AddBatchToObject(const KUVListValKUVPLMID& roots, int density,
                                                   KUVIPLMQuorviV2Filter* filter,
                                                   KUVOmxJsonObject& document) {
  if (roots.Size() != 0) AddBatch(roots, density, filter, document);
}

void ZUNNavIndexV2QueryServices::_AddBatchToObjectForComplexPLMID(const KUVListValKUVPLMID& roots,
                                                                  int density,
                                                                  KUVIPLMQuorviV2Filter* filter,
                                                                  KUVOmxJsonObject& document) {
  if (roots.Size() != 0) AddPathBatch(roots, density, filter, document);
}

void ZUNNavIndexV2QueryServices::_AddBatchToObjectForSimplePLMID(const KUVListValKUVPLMID& roots,
                                                                 int density,
                                                                 KUVIPLMQuorviV2Filter* filter,
                                                                 KUVOmxJsonObject& document) {
  if (roots.Size() != 0) AddBatchPerRoot(roots, density, filter, document);
}
