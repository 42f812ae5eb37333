#include "ExpandAnswer.h"

#include <algorithm>
#include <utility>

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

// Writes the answer in steps (the opening, one occurrence's new hits, one path, the closing),
// as many per call as the piece asks for; its cursors say where the next call goes on.
class AnswerWriter final : public AnswerStream {
public:
  AnswerWriter(std::shared_ptr<const ProductStructure> structure, Outputs outputs,
               std::vector<BatchResult> batches)
      : owner_(std::move(structure)),
        structure_(*owner_),
        outputs_(std::move(outputs)),
        batches_(std::move(batches)),
        seen_(structure_.References().size() + structure_.Instances().size(), 0) {
    std::size_t paths = 0;
    for (const BatchResult& batch : batches_) paths += batch.occurrences.size();
    expectedSize_ = 4096 + 96 * paths;
  }

  bool WriteSome(std::string& piece, std::size_t size) override {
    // Room for what the first piece is to hold, at most the whole answer's expected size: a
    // caller that asks for the whole answer at once is spared most of its regrowth.
    if (phase_ == Phase::Opening) piece.reserve(std::min(size, piece.size() + expectedSize_));
    do {
      Step(piece);
    } while (phase_ != Phase::Done && piece.size() < size);
    return phase_ != Phase::Done;
  }

private:
  // Hits first, each object once where its first path meets it, then the paths.
  enum class Phase { Opening, Hits, Paths, Closing, Done };

  void Step(std::string& out) {
    switch (phase_) {
      case Phase::Opening:
        out.append("{\"results\":[");
        phase_ = Phase::Hits;
        break;
      case Phase::Hits:
        if (!AtOccurrence()) {
          phase_ = Phase::Paths;
          batch_ = 0;
          next_ = 0;
          break;
        }
        WriteHits(out);
        ++next_;
        break;
      case Phase::Paths:
        if (!AtOccurrence()) {
          phase_ = Phase::Closing;
          break;
        }
        WritePath(out);
        ++next_;
        break;
      case Phase::Closing:
        out.append("]}");
        phase_ = Phase::Done;
        break;
      case Phase::Done:
        break;
    }
  }

  // Moves the cursor past the batches it has finished; false when none is left.
  bool AtOccurrence() {
    while (batch_ < batches_.size() && next_ == batches_[batch_].occurrences.size()) {
      ++batch_;
      next_ = 0;
    }
    return batch_ < batches_.size();
  }

  void WriteHits(std::string& out) {
    const BatchResult& batch = batches_[batch_];
    Chain(*batch.root, batch.occurrences[next_]);
    for (std::uint32_t object : chain_) {
      if (seen_[object]) continue;
      seen_[object] = 1;
      Hit(out, object);
    }
  }

  void WritePath(std::string& out) {
    const BatchResult& batch = batches_[batch_];
    Chain(*batch.root, batch.occurrences[next_]);
    Separate(out);
    out.append("{\"Path\":[");
    for (std::size_t e = 0; e < chain_.size(); ++e) {
      if (e) out.push_back(',');
      out.append(Object(chain_[e]).jsonId);
    }
    out.push_back(']');
    if (!batch.matchingLengths.empty() && !batch.matchingLengths[next_].empty()) {
      const std::vector<std::uint32_t>& lengths = batch.matchingLengths[next_];
      out.append(",\"matching_lengths\":[");
      for (std::size_t l = 0; l < lengths.size(); ++l) {
        if (l) out.push_back(',');
        json::AppendNumber(out, static_cast<long long>(lengths[l]));
      }
      out.push_back(']');
    }
    out.push_back('}');
  }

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

  void Separate(std::string& out) {
    if (!first_) out.push_back(',');
    first_ = false;
  }

  void Hit(std::string& out, std::uint32_t object) {
    const std::size_t referenceCount = structure_.References().size();
    const bool isInstance = object >= referenceCount;
    const StructureObject& item = Object(object);
    const Instance* instance =
        isInstance ? &structure_.Instances()[object - referenceCount] : nullptr;
    Separate(out);
    out.append("{\"resourceid\":");
    out.append(item.jsonId);
    for (const OutputMember& output :
         isInstance ? outputs_.selectRelation : outputs_.selectObject) {
      const auto value = output.member.Of(item, instance ? &instance->matrixText : nullptr);
      if (!value) continue;
      out.append(output.key);
      json::AppendString(out, *value);
    }
    if (outputs_.boundingBox) {
      // An instance answers the box of the reference it places, in that reference's coordinates.
      const Reference& reference =
          instance ? structure_.References()[instance->child] : structure_.References()[object];
      if (reference.box) {
        const Box& box = *reference.box;
        out.append(",\"boundingbox\":{\"min\":[");
        AppendPoint(out, box.min);
        out.append("],\"max\":[");
        AppendPoint(out, box.max);
        out.append("]}");
      }
    }
    out.push_back('}');
  }

  static void AppendPoint(std::string& out, const KUVMathPoint& p) {
    json::AppendNumber(out, p.x);
    out.push_back(',');
    json::AppendNumber(out, p.y);
    out.push_back(',');
    json::AppendNumber(out, p.z);
  }

  std::shared_ptr<const ProductStructure> owner_;
  const ProductStructure& structure_;
  const Outputs outputs_;
  const std::vector<BatchResult> batches_;
  std::size_t expectedSize_ = 0;  // about 96 bytes a path, and room for the hits
  std::vector<char> seen_;
  std::vector<std::uint32_t> chain_;
  Phase phase_ = Phase::Opening;
  std::size_t batch_ = 0;  // the batch and occurrence the hits or the paths go on with
  std::size_t next_ = 0;
  bool first_ = true;  // no element written yet: the next one needs no comma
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

std::unique_ptr<AnswerStream> MakeExpandAnswer(std::shared_ptr<const ProductStructure> structure,
                                               Outputs outputs, std::vector<BatchResult> batches) {
  return std::make_unique<AnswerWriter>(std::move(structure), std::move(outputs),
                                        std::move(batches));
}

}  // namespace refindex
