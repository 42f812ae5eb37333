// The showing of an "errors" answer, which both readings give the user the same way.
#include "reading/ZUNNavIndexV2ReadingRules.h"

#include "navindex/KUVDialogs.h"

HRESULT zun_navindex::ShowErrorAnswer(const KUVOmxJsonObject& error) {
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
