// Requests, responses and the text entity: plain data holders with reference counting.
#include <memory>
#include <new>
#include <string_view>

#include "KUVOmxHttp.h"
#include "KUVOmxHttpMemory.h"

KUVIOmxInputStream::~KUVIOmxInputStream() = default;
KUVOmxHttpEntity::~KUVOmxHttpEntity() = default;

struct KUVOmxHttpStringEntity::Body {
  // Shared with the streams made over the entity, which may outlive it.
  std::shared_ptr<const std::string> text;
};

KUVOmxHttpStringEntity::KUVOmxHttpStringEntity(const KUVUnicodeString& text)
    : body_(new Body{std::make_shared<const std::string>(text.str())}) {}

KUVOmxHttpStringEntity::~KUVOmxHttpStringEntity() { delete body_; }

HRESULT KUVOmxHttpStringEntity::GetContent(KUVIOmxInputStream*& stream) noexcept {
  const std::shared_ptr<const std::string>& text = body_->text;
  kuv::http::SharedBytes bytes;
  if (!text->empty()) bytes.data = std::shared_ptr<const char>(text, text->data());
  bytes.size = text->size();
  return kuv::http::NewMemoryStream(std::move(bytes), stream);
}

long long KUVOmxHttpStringEntity::GetContentLength() const noexcept {
  return static_cast<long long>(body_->text->size());
}

const std::string& KUVOmxHttpStringEntity::Text() const noexcept { return *body_->text; }

KUVOmxHttpMessage::~KUVOmxHttpMessage() = default;

HRESULT KUVOmxHttpMessage::AddHeader(const KUVUnicodeString& name, const KUVUnicodeString& value) {
  // A line break or NUL would let a value write further header lines.
  constexpr std::string_view kBreaks("\r\n\0", 3);
  if (name.IsEmpty() || name.view().find_first_of(kBreaks) != std::string_view::npos ||
      name.view().find(':') != std::string_view::npos ||
      value.view().find_first_of(kBreaks) != std::string_view::npos) {
    return E_INVALIDARG;
  }
  try {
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

KUVOmxHttpPost::KUVOmxHttpPost(const KUVUnicodeString& uri) : KUVOmxHttpEntityEnclosingRequest("POST", uri) {}

KUVOmxHttpPost::~KUVOmxHttpPost() = default;

KUVOmxHttpResponse::KUVOmxHttpResponse(int statusCode, KUVOmxHttpEntity* entity) noexcept
    : status_(statusCode), entity_(entity) {}

KUVOmxHttpResponse::~KUVOmxHttpResponse() {
  if (entity_) entity_->Release();
}

KUVOmxHttpContentType KUVOmxHttpContentType::CreateApplicationJson() {
  return KUVOmxHttpContentType(KUVUnicodeString(std::string_view("application/json")));
}

const KUVOmxHttpConstants KUVOmxHttpConstants::s{};
