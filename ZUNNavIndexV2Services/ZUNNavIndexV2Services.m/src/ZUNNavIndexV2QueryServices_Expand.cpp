// The progressive-expand query, its batches and the batch label every query carries.
#include "KUVTime.h"
#include "ZUNNavIndexV2QueryServices.h"
#include "ZUNNavIndexV2QueryServicesInternal.h"

namespace {

// Turns a list of roots into a progressive-expand document and posts it. The first root alone
// picks the shape: an instance path gives one batch for the whole list, a simple identifier gives
// one batch per root. Both shapes carry a label, an AND filter and, for a positive density, a wrap
// processor. The lists count from 1, so a list must be known to hold a root before its first one
// is read.
bool FirstRootIsPath(const KUVListValKUVPLMID& roots) {
  unsigned char complex = 0;
  roots[1].IsComplex(complex);
  return complex != 0;
}

// [ { "wrap": wrap } ]
KUVOmxJsonArray WrapProcessors(const KUVOmxJsonObject& wrap) {
  KUVOmxJsonObject processor;
  processor.PutJsonObject("wrap", wrap);
  KUVOmxJsonArray processors;
  processors.PutJsonObject(processor);
  return processors;
}

}  // namespace

KUVOmxHttpEntity* ZUNNavIndexV2QueryServices::Query3DQuorviV2(const KUVListValKUVPLMID& roots,
                                                              int density,
                                                              KUVIPLMQuorviV2Filter* filter) {
  // Null is also the result of a post that yields no entity, so a caller cannot tell the two cases
  // apart by it.
  if (roots.Size() == 0) {
    zun_navindex::ReportToDeveloper(__LINE__, "progressive expand without roots: nothing posted");
    return nullptr;
  }
  KUVOmxJsonObject document;
  _AddBatchToObject(roots, density, filter, document);
  _AddOutputsToObject(document);
  return ZUNNavIndexV2QueryServicesSteps::PostToExpandService(document);
}

void ZUNNavIndexV2QueryServices::_AddBatchToObject(const KUVListValKUVPLMID& roots, int density,
                                                   KUVIPLMQuorviV2Filter* filter,
                                                   KUVOmxJsonObject& document) {
  if (roots.Size() == 0) return;
  // The list is not split by kind, so the roots must all be of one kind: after a simple first
  // root, a path would get a batch whose "root" text is empty.
  if (FirstRootIsPath(roots))
    _AddBatchToObjectForComplexPLMID(roots, density, filter, document);
  else
    _AddBatchToObjectForSimplePLMID(roots, density, filter, document);
}

void ZUNNavIndexV2QueryServices::_AddBatchToObjectForComplexPLMID(const KUVListValKUVPLMID& roots,
                                                                  int density,
                                                                  KUVIPLMQuorviV2Filter* filter,
                                                                  KUVOmxJsonObject& document) {
  if (roots.Size() == 0) return;
  KUVOmxJsonObject batch = ZUNNavIndexV2QueryServicesSteps::LabelledBatch();
  batch.PutJsonObject("root", zun_navindex::PhysicalIdObject(zun_navindex::BatchRootPhysicalId(roots)));

  // A density of 0 or less writes no processor; 3 gives { "wrap": { "density": 3,
  // "sub_assemblies": [ ... ] } }.
  if (density > 0) {
    KUVOmxJsonArray subAssemblies;
    _BuildPhysicalIdPathObjectsArray(roots, subAssemblies);
    KUVOmxJsonObject wrap;
    wrap.PutInteger("density", density).PutJsonArray("sub_assemblies", subAssemblies);
    batch.PutJsonArray("aggregation_processors", WrapProcessors(wrap));
  }
  int level = density;
  _AddANDFilterToObject(roots, level, filter, batch, 1);
  zun_navindex::PutSingleBatch(batch, document);
}

void ZUNNavIndexV2QueryServices::_AddBatchToObjectForSimplePLMID(const KUVListValKUVPLMID& roots,
                                                                 int density,
                                                                 KUVIPLMQuorviV2Filter* filter,
                                                                 KUVOmxJsonObject& document) {
  if (roots.Size() == 0) return;
  KUVOmxJsonObject batch = ZUNNavIndexV2QueryServicesSteps::LabelledBatch();

  // One batch per root, in the roots' order: each is the same batch with its own "root".
  KUVOmxJsonArray expands;
  for (int i = 1; i <= roots.Size(); ++i) {
    // Root, processor and filter are written anew on each pass; the label dates from before the
    // loop, so all batches share it.
    batch.PutJsonObject("root", zun_navindex::PhysicalIdObject(zun_navindex::PhysicalIdTextOf(roots[i])));
    if (density > 0) {
      KUVOmxJsonObject wrap;
      wrap.PutInteger("density", density);
      batch.PutJsonArray("aggregation_processors", WrapProcessors(wrap));
    }
    // Set from density again for each root, so that nothing done to the level for one batch
    // carries over to the next.
    int level = density;
    _AddANDFilterToObject(roots, level, filter, batch, 0);
    expands.PutJsonObject(i, batch);
  }
  KUVOmxJsonObject holder;
  holder.PutJsonArray("expands", expands);
  document.PutJsonObject("batch", holder);
}

// Joins the user id and the time to the second, so two labels made for one user within the same
// second are equal. A failed user look-up does not fail the label: without a connection the user
// is empty and the text starts with "Classification--".
HRESULT ZUNNavIndexV2QueryServices::_GetClassificationJSONLabel(KUVUnicodeString& label) {
  KUVUnicodeString user;
  _GetCurrentUserId(user);
  const KUVUnicodeString time =
      KUVTime::GetCurrentLocalTime().ConvertToString("%Y%m%d_%H%M%S", KUVTz(1));
  label = KUVUnicodeString("Classification-") + user + "-" + time;
  return S_OK;
}
