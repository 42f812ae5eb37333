// Requests, responses and the text entity: plain data holders with reference counting.
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "KUVOmxHttpMemory.h"
#include "navindex/KUVOmxHttp.h"

// Held behind a pointer that the entity alone owns. The string inside has its own share count, so
// deleting the Body takes only the entity's share away.
struct KUVOmxHttpStringEntity::Body {
  // The text followed by the JSON parser's padding, shared with the streams made over the
  // entity, which may outlive it.
  std::shared_ptr<const std::string> padded;
  // Length of the text without the padding; the length of the string itself is larger by
  // KUVOmxJson::kPadding.
  std::size_t size;
};

namespace {
std::shared_ptr<const std::string> Padded(std::string_view text) {
  auto padded = std::make_shared<std::string>();
  padded->reserve(text.size() + KUVOmxJson::kPadding);
  padded->append(text);
  padded->append(KUVOmxJson::kPadding, '\0');
  return padded;
}

std::shared_ptr<const std::string> Padded(std::string&& text) {
  text.append(KUVOmxJson::kPadding, '\0');
  return std::make_shared<const std::string>(std::move(text));
}
}  // namespace

KUVOmxHttpStringEntity::KUVOmxHttpStringEntity(const KUVUnicodeString& text)
    : body_(new Body{Padded(text.view()), text.view().size()}) {}

KUVOmxHttpStringEntity::KUVOmxHttpStringEntity(std::string text) : body_(nullptr) {
  const std::size_t size = text.size();
  body_ = new Body{Padded(std::move(text)), size};
}

KUVOmxHttpStringEntity::~KUVOmxHttpStringEntity() {
  delete body_;
}

HRESULT KUVOmxHttpStringEntity::GetContent(KUVIOmxInputStream*& stream) noexcept {
  const std::shared_ptr<const std::string>& padded = body_->padded;
  kuv::http::SharedBytes bytes;
  // The aliasing constructor yields a pointer to the characters that counts as a share of the
  // whole string, so no text is copied. An empty text leaves data null, as SharedBytes requires
  // for size 0.
  if (body_->size > 0) bytes.data = std::shared_ptr<const char>(padded, padded->data());
  bytes.size = body_->size;
  bytes.padded = true;
  return kuv::http::NewMemoryStream(std::move(bytes), stream);
}

long long KUVOmxHttpStringEntity::GetContentLength() const noexcept {
  return static_cast<long long>(body_->size);
}

std::string_view KUVOmxHttpStringEntity::Text() const noexcept {
  // Cuts the padding off again. The view points into the entity's string and takes no share of it.
  return std::string_view(*body_->padded).substr(0, body_->size);
}

KUVOmxHttpMessage::~KUVOmxHttpMessage() = default;

HRESULT KUVOmxHttpMessage::AddHeader(const KUVUnicodeString& name, const KUVUnicodeString& value) {
  // A line break or NUL would let a value write further header lines.
  constexpr std::string_view kBreaks("\r\n\0", 3);
  // A colon is refused in the name only, since it ends the name in a header line; a value such as
  // 10:30 passes, and so does an empty one.
  if (name.IsEmpty() || name.view().find_first_of(kBreaks) != std::string_view::npos ||
      name.view().find(':') != std::string_view::npos ||
      value.view().find_first_of(kBreaks) != std::string_view::npos) {
    return E_INVALIDARG;
  }
  try {
    // Appends without looking for the name, so adding the same name twice gives two entries.
    headers_.emplace_back(name.str(), value.str());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

KUVOmxHttpRequest::~KUVOmxHttpRequest() = default;

void KUVOmxHttpEntityEnclosingRequest::SetEntity(KUVOmxHttpEntity* entity) noexcept {
  // AddRef first, so that setting the entity already held keeps it alive.
  if (entity) entity->AddRef();
  if (entity_) entity_->Release();
  entity_ = entity;
}

KUVOmxHttpEntityEnclosingRequest::~KUVOmxHttpEntityEnclosingRequest() {
  if (entity_) entity_->Release();
}

KUVOmxHttpPost::KUVOmxHttpPost(const KUVUnicodeString& uri)
    : KUVOmxHttpEntityEnclosingRequest("POST", uri) {}

KUVOmxHttpPost::~KUVOmxHttpPost() = default;

// Takes over the caller's reference: there is no AddRef here, unlike in SetEntity, yet the
// destructor releases. A caller that wants to go on using the entity needs a reference of its own.
KUVOmxHttpResponse::KUVOmxHttpResponse(int statusCode, KUVOmxHttpEntity* entity) noexcept
    : status_(statusCode), entity_(entity) {}

KUVOmxHttpResponse::~KUVOmxHttpResponse() {
  if (entity_) entity_->Release();
}

KUVOmxHttpContentType KUVOmxHttpContentType::CreateApplicationJson() {
  return KUVOmxHttpContentType(KUVUnicodeString(std::string_view("application/json")));
}

const KUVOmxHttpConstants KUVOmxHttpConstants::s{};
