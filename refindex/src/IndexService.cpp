/*
 * Turns a service name, a security context and a JSON body into a status and a JSON answer.
 * Respond picks the handler by name; Expand returns a body that is still to be written piece by
 * piece, while the other handlers build their text at once and Whole wraps it, so that callers see
 * one form. Answer calls Respond and drains the body into a string. Exceptions become error
 * answers in FailureAnswer, and the product structure is only read.
 */
#include "refindex/IndexService.h"

#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "BatchEvaluation.h"
#include "ExpandAnswer.h"
#include "JsonText.h"
#include "RequestReading.h"
#include "TextAnswer.h"

namespace refindex {

namespace {

// The answer to the exception being handled.
ServiceAnswer FailureAnswer() {
  // Must be called from a catch block: the bare throw rethrows the exception in flight and would
  // terminate the program if there were none. Handlers are tried in order, so std::bad_alloc has
  // to stand before its base std::exception, or it would be answered with 500 instead of 503.
  try {
    throw;
  } catch (const RequestError& error) {
    return {400, json::ErrorBody(error.what())};
  } catch (const std::bad_alloc&) {
    return {503, json::ErrorBody("out of memory")};
  } catch (const std::exception& error) {
    return {500, json::ErrorBody(std::string("internal error: ") + error.what())};
  }
}

StreamedAnswer Whole(ServiceAnswer answer) {
  return {answer.status, std::make_unique<TextAnswer>(std::move(answer.body))};
}

}  // namespace

IndexService::IndexService(std::shared_ptr<const ProductStructure> structure)
    : structure_(std::move(structure)) {}

ServiceAnswer IndexService::Answer(std::string_view service, std::string_view securityContext,
                                   std::string_view body) const {
  StreamedAnswer streamed = Respond(service, securityContext, body);
  ServiceAnswer answer{streamed.status, {}};
  // The body is written after Respond has returned, beyond the reach of its own handler. On a
  // failure the text gathered so far is dropped and the error replaces the whole answer, status
  // included.
  try {
    while (streamed.body->WriteSome(answer.body, std::numeric_limits<std::size_t>::max())) {
    }
  } catch (const std::exception&) {
    return FailureAnswer();
  }
  return answer;
}

StreamedAnswer IndexService::Respond(std::string_view service, std::string_view securityContext,
                                     std::string_view body) const {
  try {
    if (service == "progressiveexpand/v2") return Expand(securityContext, body);
    if (service == "fetch/v2") return Whole(Fetch(securityContext, body));
    if (service == "indexingdate") return Whole(IndexingDate(body));
    // At most 100 bytes of the unknown name are quoted. The cut can split a UTF-8 character, whose
    // stray bytes ErrorBody then writes as U+FFFD.
    return Whole(
        {404, json::ErrorBody("no service \"" + std::string(service.substr(0, 100)) + "\"")});
  } catch (const std::exception&) {
    return Whole(FailureAnswer());
  }
}

StreamedAnswer IndexService::Expand(std::string_view securityContext, std::string_view body) const {
  KUVOmxAny document;
  if (KUVOmxJson::parse(KUVOmxUTF8String(body), document) != S_OK) Refuse("body", "not valid JSON");
  RequireObject(document, "body", {"batch", "outputs"});
  const KUVOmxAny batch = Required(document, "batch", "");
  RequireObject(batch, "batch", {"expands"});
  const KUVOmxAny expands = Required(batch, "expands", "batch");
  RequireArray(expands, "batch.expands");
  Outputs outputs = ReadOutputs(Optional(document, "outputs"));

  // Every batch's root is looked up before anything is computed: a request that names a root
  // this context may not see learns nothing else.
  std::vector<const Root*> roots;
  for (int i = 1; i <= expands.Size(); ++i) {
    const std::string where = Element("batch.expands", i);
    const KUVOmxAny expand = expands[i];
    RequireObject(expand, where, {"label", "root", "filter", "aggregation_processors"});
    if (const auto label = Optional(expand, "label")) RequireString(*label, Member(where, "label"));
    const std::string rootWhere = Member(where, "root");
    const KUVOmxAny root = Required(expand, "root", where);
    RequireObject(root, rootWhere, {"physical_id"});
    const std::string_view id =
        RequireString(Required(root, "physical_id", rootWhere), Member(rootWhere, "physical_id"));
    const Root* found = structure_->FindRoot(id);
    // An unknown root and a hidden one get the same words, so the answer does not tell which it
    // was. It goes out with status 200 and an errors list of its own.
    if (!found || !found->VisibleTo(securityContext)) {
      std::string answer = "{\"errors\":[{\"code\":\"INVALID_CONFIG\",\"reason\":";
      json::AppendString(answer, "Config:no index for the root " + std::string(id));
      answer.append("}]}");
      return Whole({200, std::move(answer)});
    }
    roots.push_back(found);
  }

  std::vector<BatchResult> results;
  for (int i = 1; i <= expands.Size(); ++i) {
    // The JSON array counts from 1 and the vector from 0, so expands[1] goes with roots[0]. The
    // loop above added one root for each batch or returned, which keeps the two in step.
    results.push_back(EvaluateBatch(*structure_, *roots[static_cast<std::size_t>(i - 1)],
                                    expands[i], Element("batch.expands", i)));
  }
  return {200, MakeExpandAnswer(structure_, std::move(outputs), std::move(results))};
}

ServiceAnswer IndexService::Fetch(std::string_view securityContext, std::string_view body) const {
  KUVOmxAny document;
  if (KUVOmxJson::parse(KUVOmxUTF8String(body), document) != S_OK) Refuse("body", "not valid JSON");
  RequireObject(document, "body", {"physicalid", "label", "select_predicate", "select_file"});
  const KUVOmxAny ids = Required(document, "physicalid", "");
  RequireArray(ids, "physicalid");
  std::vector<SelectedMember> predicates;
  if (const auto selected = Optional(document, "select_predicate")) {
    RequireArray(*selected, "select_predicate");
    for (int i = 1; i <= selected->Size(); ++i)
      predicates.emplace_back(RequireString((*selected)[i], Element("select_predicate", i)));
  }
  if (const auto label = Optional(document, "label")) RequireString(*label, "label");
  if (const auto files = Optional(document, "select_file")) {
    RequireArray(*files, "select_file");
    if (files->Size() != 0) Refuse("select_file", "files are not served");
  }

  std::string answer = "{\"results\":[";
  for (int i = 1; i <= ids.Size(); ++i) {
    const std::string_view id = RequireString(ids[i], Element("physicalid", i));
    if (i > 1) answer.push_back(',');
    // Each id yields one entry, in the order asked, so entries can be matched to ids by position.
    // A lone unknown id gives {"results":[[{"attributes":[]}]]}.
    answer.append("[{\"attributes\":[");
    // An object this context may not see is answered as one that does not exist.
    const auto object = structure_->Find(id);
    if (object && structure_->ObjectVisibleTo(*object, securityContext)) {
      const StructureObject& item = structure_->Object(*object);
      const std::string* matrixText =
          object->isInstance ? &structure_->Instances()[object->index].matrixText : nullptr;
      for (std::size_t p = 0; p < predicates.size(); ++p) {
        if (p) answer.push_back(',');
        answer.append("{\"format\":\"attribute\",\"value\":");
        // A predicate without a value is written as an empty string, which keeps the values in the
        // order of select_predicate; leaving it out would shift the ones after it.
        json::AppendString(answer, predicates[p].Of(item, matrixText).value_or(""));
        answer.push_back('}');
      }
    }
    answer.append("]}]");
  }
  answer.append("]}");
  return {200, std::move(answer)};
}

ServiceAnswer IndexService::IndexingDate(std::string_view body) const {
  KUVOmxAny document;
  // An empty body is accepted, and the document then stays unread. The value of select_service has
  // no influence on the answer.
  if (!body.empty()) {
    if (KUVOmxJson::parse(KUVOmxUTF8String(body), document) != S_OK)
      Refuse("body", "not valid JSON");
    RequireObject(document, "body", {"select_service"});
  }
  std::string answer = "{\"EXPAND\":{\"allvaultsacl\":";
  json::AppendNumber(answer, static_cast<long long>(structure_->IndexDate()));
  answer.append("}}");
  return {200, std::move(answer)};
}

}  // namespace refindex
