/*
 * Looks up message texts by catalog and key in one map for the process, behind one lock.
 * BuildMessage gives the stored text as it stands, or the caller's default when the pair is
 * unknown.
 */
#include "navindex/KUVMsgCatalog.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace {
std::mutex& CatalogMutex() {
  static std::mutex mutex;
  return mutex;
}
// (catalog, key) -> text
std::map<std::pair<std::string, std::string>, KUVUnicodeString>& Texts() {
  static std::map<std::pair<std::string, std::string>, KUVUnicodeString> texts;
  return texts;
}
}  // namespace

KUVUnicodeString KUVMsgCatalog::BuildMessage(const KUVString& catalog, const KUVString& key,
                                             const KUVUnicodeString* /*parameters*/,
                                             int /*parameterCount*/,
                                             const KUVUnicodeString& defaultText,
                                             KUVString* /*unused*/) {
  std::lock_guard lock(CatalogMutex());
  const auto found = Texts().find({catalog.str(), key.str()});
  // The result is built before the lock is released, so a concurrent SetMessage or ClearCatalog
  // cannot pull the text away.
  return found == Texts().end() ? defaultText : found->second;
}

void KUVMsgCatalog::SetMessage(const KUVString& catalog, const KUVString& key,
                               const KUVUnicodeString& text) {
  std::lock_guard lock(CatalogMutex());
  // A later text for the same pair replaces the earlier one.
  Texts().insert_or_assign({catalog.str(), key.str()}, text);
}

void KUVMsgCatalog::ClearCatalog(const KUVString& catalog) {
  std::lock_guard lock(CatalogMutex());
  // erase returns the next entry; stepping on from an erased iterator would be undefined.
  for (auto it = Texts().begin(); it != Texts().end();) {
    if (it->first.first == catalog.str())
      it = Texts().erase(it);
    else
      ++it;
  }
}
