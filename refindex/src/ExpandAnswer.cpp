/*
 * Builds the JSON text that answers an expand request, in two steps that share the Outputs
 * structure. ReadOutputs turns the request's wishes into member selections with their JSON keys
 * already written, so a bad request is refused before any answer text exists. WriteExpandAnswer
 * then hands the batches to a temporary AnswerWriter, which walks them twice: first to write a hit
 * for each object not met before, then to write the paths that refer to those hits by id. Both
 * passes rebuild an occurrence's path by climbing its parents and append to one shared text, in
 * one "results" array.
 */
#include "ExpandAnswer.h"

#include <algorithm>

#include "JsonText.h"

namespace refindex {

namespace {

// An absent list yields no names, so those hits carry no extra members. The order of the request
// is kept and becomes the order of members in a hit.
std::vector<OutputMember> ReadNames(const KUVOmxAny& outputs, const char* key) {
  std::vector<OutputMember> names;
  const auto list = Optional(outputs, key);
  if (!list) return names;
  const std::string where = Member("outputs", key);
  RequireArray(*list, where);
  // Elements are numbered from 1, so the loop includes Size() itself.
  for (int i = 1; i <= list->Size(); ++i) {
    const std::string_view name = RequireString((*list)[i], Element(where, i));
    // A name asked twice is answered once: a hit never holds a member twice.
    if (std::any_of(names.begin(), names.end(),
                    [&](const OutputMember& m) { return m.member.Name() == name; }))
      continue;
    // The key can start with a comma because Hit writes resourceid before any selected member.
    std::string memberKey = ",";
    json::AppendString(memberKey, name);
    memberKey.push_back(':');
    names.push_back({SelectedMember(name), std::move(memberKey)});
  }
  return names;
}

// Serves a single Write: the seen marks, the comma state and the text are never reset. It holds
// references to the structure and the outputs, which must outlive it.
class AnswerWriter {
public:
  AnswerWriter(const ProductStructure& structure, const Outputs& outputs)
      : structure_(structure),
        outputs_(outputs),
        seen_(structure.References().size() + structure.Instances().size(), 0) {}

  // All hits come before the first path, across all batches, so a reader knows each object by the
  // time a path names it.
  std::string Write(const std::vector<BatchResult>& batches) {
    std::size_t paths = 0;
    for (const BatchResult& batch : batches) paths += batch.occurrences.size();
    // Only a size estimate; a longer answer still grows the string.
    body_.reserve(4096 + 96 * paths);
    body_ = "{\"results\":[";
    for (const BatchResult& batch : batches) {
      for (std::uint32_t occurrence : batch.occurrences) {
        Chain(*batch.root, occurrence);
        for (std::uint32_t object : chain_) {
          // The marks span all batches, so an object shared by two roots or by many occurrences
          // gets one hit.
          if (seen_[object]) continue;
          seen_[object] = 1;
          Hit(object);
        }
      }
    }
    for (const BatchResult& batch : batches) {
      for (std::size_t n = 0; n < batch.occurrences.size(); ++n) {
        Chain(*batch.root, batch.occurrences[n]);
        Separate();
        body_.append("{\"Path\":[");
        for (std::size_t e = 0; e < chain_.size(); ++e) {
          if (e) body_.push_back(',');
          body_.append(Object(chain_[e]).jsonId);
        }
        body_.push_back(']');
        // Lists are matched to occurrences by position, so a batch that fills matchingLengths
        // needs one entry per occurrence. An empty entry leaves the key out.
        if (!batch.matchingLengths.empty() && !batch.matchingLengths[n].empty()) {
          body_.append(",\"matching_lengths\":[");
          for (std::size_t l = 0; l < batch.matchingLengths[n].size(); ++l) {
            if (l) body_.push_back(',');
            json::AppendNumber(body_, static_cast<long long>(batch.matchingLengths[n][l]));
          }
          body_.push_back(']');
        }
        body_.push_back('}');
      }
    }
    body_.append("]}");
    // A member is not moved implicitly on return; without the move the whole text would be copied.
    return std::move(body_);
  }

private:
  // Objects are numbered references first, then instances.
  const StructureObject& Object(std::uint32_t object) const {
    // With 10 references, object 3 is reference 3 and object 12 is instance 2.
    const std::size_t referenceCount = structure_.References().size();
    if (object < referenceCount) return structure_.References()[object];
    return structure_.Instances()[object - referenceCount];
  }

  // The objects of an occurrence's path, root first.
  void Chain(const Root& root, std::uint32_t occurrence) {
    chain_.clear();
    const auto referenceCount = static_cast<std::uint32_t>(structure_.References().size());
    // Climbs from the occurrence to the root, pushing each reference before the instance that
    // places it; the final reversal puts both orders right. With 10 references, reference 4 placed
    // by instance 2 under root reference 0 is collected as 4, 12, 0 and becomes 0, 12, 4.
    for (std::uint32_t at = occurrence; at != Occurrence::kNone; at = root.occurrences[at].parent) {
      const Occurrence& o = root.occurrences[at];
      chain_.push_back(o.reference);
      if (o.instance != Occurrence::kNone) chain_.push_back(referenceCount + o.instance);
    }
    std::reverse(chain_.begin(), chain_.end());
  }

  // Hits and paths share this state, so the first path is also parted from the last hit.
  void Separate() {
    if (!first_) body_.push_back(',');
    first_ = false;
  }

  void Hit(std::uint32_t object) {
    const std::size_t referenceCount = structure_.References().size();
    const bool isInstance = object >= referenceCount;
    const StructureObject& item = Object(object);
    const Instance* instance =
        isInstance ? &structure_.Instances()[object - referenceCount] : nullptr;
    Separate();
    body_.append("{\"resourceid\":");
    body_.append(item.jsonId);
    for (const OutputMember& output :
         isInstance ? outputs_.selectRelation : outputs_.selectObject) {
      // Only instances have a matrix text to offer. A member without a value is left out of the
      // hit, not written as null.
      const auto value = output.member.Of(item, instance ? &instance->matrixText : nullptr);
      if (!value) continue;
      body_.append(output.key);
      json::AppendString(body_, *value);
    }
    if (outputs_.boundingBox) {
      // An instance answers the box of the reference it places, in that reference's coordinates.
      const Reference& reference =
          instance ? structure_.References()[instance->child] : structure_.References()[object];
      // A reference without a box gives a hit without the boundingbox key, even when boxes were
      // asked for.
      if (reference.box) {
        const Box& box = *reference.box;
        body_.append(",\"boundingbox\":{\"min\":[");
        AppendPoint(box.min);
        body_.append("],\"max\":[");
        AppendPoint(box.max);
        body_.append("]}");
      }
    }
    body_.push_back('}');
  }

  void AppendPoint(const KUVMathPoint& p) {
    json::AppendNumber(body_, p.x);
    body_.push_back(',');
    json::AppendNumber(body_, p.y);
    body_.push_back(',');
    json::AppendNumber(body_, p.z);
  }

  const ProductStructure& structure_;
  const Outputs& outputs_;
  // One mark per object, indexed by the same numbering as Object.
  std::vector<char> seen_;
  // Scratch path, overwritten by each call of Chain; its contents hold only until the next one.
  std::vector<std::uint32_t> chain_;
  std::string body_;
  bool first_ = true;
};

}  // namespace

Outputs ReadOutputs(const std::optional<KUVOmxAny>& value) {
  Outputs outputs;
  if (!value) return outputs;
  RequireObject(*value, "outputs",
                {"select_object", "select_relation", "format", "hits", "matching_lengths"});
  outputs.selectObject = ReadNames(*value, "select_object");
  outputs.selectRelation = ReadNames(*value, "select_relation");
  // The format is checked but not stored, since Write produces one layout only.
  if (const auto format = Optional(*value, "format")) {
    const std::string_view text = RequireString(*format, "outputs.format");
    if (text != "entity_relation_occurrence")
      Refuse("outputs.format", "unknown format \"" + std::string(text) + "\"");
  }
  if (const auto hits = Optional(*value, "hits")) {
    RequireObject(*hits, "outputs.hits", {"predefined_computation"});
    if (const auto computations = Optional(*hits, "predefined_computation")) {
      const std::string where = "outputs.hits.predefined_computation";
      RequireArray(*computations, where);
      for (int i = 1; i <= computations->Size(); ++i) {
        const std::string_view name = RequireString((*computations)[i], Element(where, i));
        if (name == "boundingbox") {
          outputs.boundingBox = true;
        } else if (name != "thumbnail_3d_fallback_pqm") {
          // The representation keys are answered from the objects' attributes; the fallback
          // computation adds nothing beyond them.
          Refuse(Element(where, i), "unknown computation \"" + std::string(name) + "\"");
        }
      }
    }
  }
  // Nothing is kept in outputs here: Write decides by what each batch's matchingLengths holds.
  if (const auto lengths = Optional(*value, "matching_lengths"))
    RequireFlag(*lengths, "outputs.matching_lengths");
  return outputs;
}

std::string WriteExpandAnswer(const ProductStructure& structure, const Outputs& outputs,
                              const std::vector<BatchResult>& batches) {
  return AnswerWriter(structure, outputs).Write(batches);
}

}  // namespace refindex
