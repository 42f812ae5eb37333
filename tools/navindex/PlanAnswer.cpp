#include "PlanAnswer.h"

#include <cmath>
#include <limits>
#include <map>

#include "CliValues.h"
#include "navindex/KUVHandle.h"
#include "navindex/ZUNNavIndexV23DQueryParser.h"
#include "navindex/ZUNNavIndexV2AnswerView.h"
#include "navindex/ZUNNavIndexV2PathBox.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"

namespace navindex {

namespace {

using Services = ZUNNavIndexV2QueryServices;

std::string Joined(const std::vector<std::string>& ids) {
  std::string path;
  for (const std::string& id : ids) path += (path.empty() ? "" : "/") + id;
  return path;
}

// The stream of an answer, or null; the entity is released.
KUVIOmxInputStream* ContentOf(KUVOmxHttpEntity* entity) {
  if (!entity) return nullptr;
  const auto answer = KUVHandle<KUVOmxHttpEntity>::Attach(entity);
  KUVIOmxInputStream* stream = nullptr;
  if (FAILED(entity->GetContent(stream))) return nullptr;
  return stream;
}

// The labels of objects by physical id, from one attribute fetch; an object without one is left
// out.
std::map<std::string, std::string> Labels(const std::vector<std::string>& ids) {
  std::map<std::string, std::string> labels;
  KUVListValKUVPLMID objects;
  for (const std::string& id : ids) objects.Append(MakeIdentifier(id));
  KUVIOmxInputStream* stream =
      ContentOf(Services::FetchAttributesValues(objects, KUVListValKUVUnicodeString()));
  if (!stream) return labels;
  std::vector<ZUNNavIndexV2AttributeValue> values;
  {
    ZUNNavIndexV23DQueryParser parser(stream, nullptr, NavIndexQuery3D);
    stream->Release();
    parser.ParseQueryToAttributeValues(values);
  }
  // One result per id asked, the label its first entry.
  for (const ZUNNavIndexV2AttributeValue& value : values) {
    const auto position = static_cast<std::size_t>(value.resultPosition);
    if (value.attributePosition != 1 || position > ids.size() || value.value.str().empty())
      continue;
    labels.emplace(ids[position - 1], value.value.str());
  }
  return labels;
}

// The box spanned by the eight corners of a box placed by a matrix.
PlanExtent Placed(const PlanExtent& local, const KUVMathTransformation& placement) {
  PlanExtent placed{placement * local.first, placement * local.first};
  for (int corner = 0; corner < 8; ++corner) {
    const KUVMathPoint p((corner & 4) ? local.second.x : local.first.x,
                         (corner & 2) ? local.second.y : local.first.y,
                         (corner & 1) ? local.second.z : local.first.z);
    Services::EnlargeBox(placed.first, placed.second, placement * p);
  }
  return placed;
}

// The paths that end at an object, joined.
class PathsEndingAt final : public ZUNNavIndexV2PathVisitor {
public:
  explicit PathsEndingAt(std::string_view leaf) : leaf_(leaf) {}
  HRESULT VisitPath(const ZUNNavIndexV2PathView& path) override {
    if (path.ids.empty() || path.ids.back() != leaf_) return S_OK;
    std::string& joined = paths.emplace_back();
    for (const std::string_view id : path.ids) {
      if (!joined.empty()) joined += '/';
      joined += id;
    }
    return S_OK;
  }
  std::vector<std::string> paths;

private:
  std::string_view leaf_;
};

// Where the shape occurs under the root: the paths that end at it, from an explore in context.
std::vector<std::string> ShapePaths(const std::string& root, const std::string& shape) {
  KUVListValKUVUnicodeString ids;
  ids.Append(KUVUnicodeString(shape));
  KUVIOmxInputStream* stream =
      ContentOf(Services::QueryExploreInContextQuorviV2(MakeIdentifier(root), ids, nullptr));
  if (!stream) return {};
  ZUNNavIndexV2AnswerView answer;
  answer.Read(stream, NavIndexQueryMatchingLengths);
  // The answer adds each path's matching parts, which end elsewhere.
  PathsEndingAt found(shape);
  answer.ForEachPath(found);
  return found.paths;
}

std::optional<PlanExtent> BoxIn(ZUNNavIndexV23DQueryParser& parser, const std::string& id) {
  KUVMathPoint low;
  KUVMathPoint high;
  if (FAILED(ZUNNavIndexV2PathBox::InRootCoordinates(parser, MakeIdentifier(id), low, high)))
    return std::nullopt;
  return PlanExtent{low, high};
}

}  // namespace

std::optional<PlanExtent> ObjectBox(const std::string& id) {
  // The library writes the corners only when it found the box: NaN tells that it did not.
  const double unset = std::numeric_limits<double>::quiet_NaN();
  KUVMathPoint low(unset, unset, unset);
  KUVMathPoint high = low;
  if (FAILED(Services::GetBoundingBoxAndCount(MakeIdentifier(id), low, high, 0)) ||
      std::isnan(low.x))
    return std::nullopt;
  return PlanExtent{low, high};
}

PlanScene GatherPlan(const PlanPaths& paths, const PlanRequest& request) {
  PlanScene scene;
  scene.query = request.query;
  scene.projection = request.projection;
  const std::size_t drawn = std::min(paths.first.size(), kMostPlanBoxes);
  if (paths.total > drawn)
    scene.note = "the first " + std::to_string(drawn) + " of " + std::to_string(paths.total) +
                 " occurrences";
  if (drawn == 0) {
    scene.rootBox = ObjectBox(request.root);
    return scene;
  }

  // The service places the shape's occurrences: the answer does not hold them (they are never
  // selected themselves).
  const std::vector<std::string> shapePaths =
      request.shape.empty() ? std::vector<std::string>() : ShapePaths(request.root, request.shape);
  // One bounding-box query of every drawn path: its answer holds each level's matrix and box.
  KUVListValKUVPLMID roots;
  for (std::size_t i = 0; i < drawn; ++i) roots.Append(MakeIdentifier(Joined(paths.first[i])));
  for (const std::string& path : shapePaths) roots.Append(MakeIdentifier(path));
  std::vector<std::string> leaves;
  std::map<std::string, std::size_t> leafIndex;
  if (KUVIOmxInputStream* stream = ContentOf(Services::QueryBoundingBoxQuorviV2(roots))) {
    ZUNNavIndexV23DQueryParser parser(stream, nullptr, NavIndexQueryBoundingBox);
    stream->Release();
    if (SUCCEEDED(parser.ParseQueryResponse())) {
      for (std::size_t i = 0; i < drawn; ++i) {
        const std::vector<std::string>& ids = paths.first[i];
        const std::optional<PlanExtent> box = BoxIn(parser, Joined(ids));
        if (!box || ids.empty()) {
          ++scene.withoutBox;
          continue;
        }
        PlanBox& planBox = scene.boxes.emplace_back();
        planBox.path = Joined(ids);
        planBox.label = ids.back();
        planBox.min = box->first;
        planBox.max = box->second;
        planBox.number = request.numbered ? static_cast<int>(i + 1) : 0;
        if (leafIndex.emplace(ids.back(), leaves.size()).second) leaves.push_back(ids.back());
      }
      // The root is the first level of every path: its box is in the answer too.
      scene.rootBox = BoxIn(parser, paths.first.front().front());
      for (const std::string& path : shapePaths) {
        const std::optional<PlanExtent> box = BoxIn(parser, path);
        if (!box) continue;
        const PlanExtent placed = Placed(*box, request.shapePlacement);
        if (!scene.query.shapeBox) scene.query.shapeBox = placed;
        Services::EnlargeBox(scene.query.shapeBox->first, scene.query.shapeBox->second,
                             placed.first, placed.second);
      }
    } else {
      scene.withoutBox = drawn;
    }
  } else {
    scene.withoutBox = drawn;
  }
  if (leaves.empty()) return scene;
  const std::map<std::string, std::string> labels = Labels(leaves);
  for (PlanBox& box : scene.boxes) {
    const std::string leaf = box.path.substr(box.path.rfind('/') + 1);
    if (const auto found = labels.find(leaf); found != labels.end()) box.label = found->second;
  }
  return scene;
}

}  // namespace navindex
