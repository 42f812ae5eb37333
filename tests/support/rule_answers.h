#pragma once
// The answers the reading suites compare the readings on: the fixtures, answers that walk the
// readings' rules one at a time, and seeded mutations of them.
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "answer_fixtures.h"

namespace navtest {

inline const char* const kAnswerFixtures[] = {"expand_3d.json", "bounding_box.json", "errors.json",
                                              "fetch.json"};

// Answers that walk the rules one at a time: repeated hits and ids, paths through unknown and
// repeated ids, long paths, refused and absent matrices, half boxes, matching lengths beyond and
// at zero, non-object results, representation choices, empty and odd answers.
inline const char* const kRuleAnswers[] = {
    R"({"results":[{"resourceid":"A","matrixtxt":"1,0,0,0,1,0,0,0,1,5,6,7","3dthbvvs":"u1",)"
    R"("3dthbwms":"12","pqmvvs":"u2","pqmwms":"9"},{"resourceid":"A","pqmvvs":"later"},)"
    R"({"resourceid":"B","rx4n:type":"ProductInstance","pqmvvs":"u3","pqmwms":"x"},)"
    R"({"Path":["A","B"]},{"Path":["A","Z","B"]},{"Path":["A","B","A"]},{"Path":["Z"]},)"
    R"({"Path":[]},{"Path":["A",1]},7,"text",{"resourceid":""},{"Path":["B","A"]}]})",
    R"({"results":[{"resourceid":"C","matrixtxt":"1,2,3"},{"resourceid":"D","matrixtxt":"x"},)"
    R"({"resourceid":"E","rx4n:type":"ProductReference"},{"Path":["C","D","E"]}]})",
    R"({"results":[{"resourceid":"P","boundingbox":{"min":[0,0,0],"max":[1,2,3]}},)"
    R"({"resourceid":"Q","boundingbox":{"min":[0,0,0]}},{"resourceid":"R","boundingbox":)"
    R"({"min":[0,"a",0],"max":[1,1,1]}},{"resourceid":"S","boundingbox":[1,2]},)"
    R"({"Path":["P","Q","R","S"],"matching_lengths":[0,2,9,-1,"3",1.5]},{"Path":["S","P"]}]})",
    R"({"results":[{"resourceid":"T","thumbnail_3d":"cloud","3dthbvvs":"t","3dthbwms":""},)"
    R"({"Path":["T"]},{"resourceid":"T","resourceid":"U"},{"Path":["U","T"],"Path":["T"]}]})",
    R"({"results":[{"resourceid":"L0"},{"Path":["L0","L1","L2","L3","L4","L5","L6","L7","L8",)"
    R"("L9","L10","L11","L12","L13","L14","L15","L16","L0"]},{"Path":["L1","L2","L3","L4",)"
    R"("L5","L6","L7","L8","L9","L10","L11","L12","L13","L14","L15","L16","L0"]}]})",
    R"({"results":[]})",
    R"({"results":{}})",
    R"({"errors":[{"code":"INVALID_CONFIG","reason":"where:no index"}]})",
    R"({"errors":[]})",
    R"([])",
    R"("results")",
    R"({"results":[{"resourceid":"V"}],"results":[{"resourceid":"W"}]})",
    R"({"results":[{"resourceid":"N","matrixtxt":"1e999,0,0,0,1,0,0,0,1,0,0,0"},{"Path":["N"]}]})",
    R"({"results":[)",
    // Ids of the slot's inline length, one longer, and long ones alike but for their last byte.
    R"({"results":[{"resourceid":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},{"resourceid":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxa"},)"
    R"({"resourceid":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx0123456789abcde1"},)"
    R"({"resourceid":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx0123456789abcde2"},)"
    R"({"Path":["xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx","xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxa",)"
    R"("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx0123456789abcde1",)"
    R"("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx0123456789abcde2"]},{"Path":["xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx0123456789abcde3",)"
    R"("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx0123456789abcde1"]}]})",
    // An empty id hashes as a free slot is marked.
    R"({"results":[{"resourceid":"A"},{"Path":["","A"]},{"Path":[""]}]})",
};

// The fixtures' and rule answers' texts.
inline std::vector<std::string> RuleAnswerSeeds() {
  std::vector<std::string> seeds;
  for (const char* name : kAnswerFixtures) seeds.push_back(AnswerFixture(name));
  for (const char* answer : kRuleAnswers) seeds.emplace_back(answer);
  return seeds;
}

// One mutation of a seed drawn by random: bytes flipped, slices removed, doubled or moved, and
// the answers' own tokens inserted where they change the structure.
inline std::string MutatedAnswer(const std::vector<std::string>& seeds, std::mt19937& random) {
  static const std::string tokens[] = {",",
                                       "[",
                                       "]",
                                       "{",
                                       "}",
                                       "\"",
                                       R"("Path":)",
                                       "1",
                                       "null",
                                       R"("A")",
                                       ":",
                                       R"("resourceid":)",
                                       R"("matching_lengths":[1,0])"};
  std::string body = seeds[random() % std::size(seeds)];
  const int edits = 1 + static_cast<int>(random() % 4);
  for (int edit = 0; edit < edits && !body.empty(); ++edit) {
    const std::size_t at = random() % body.size();
    const std::size_t span = 1 + random() % 16;
    switch (random() % 5) {
      case 0:
        body[at] = static_cast<char>(body[at] ^ (1 << (random() % 7)));
        break;
      case 1:
        body.erase(at, span);
        break;
      case 2:
        body.insert(at, body.substr(at, span));
        break;
      case 3:
        body.insert(random() % body.size(), body.substr(at, span));
        break;
      default:
        body.insert(at, tokens[random() % std::size(tokens)]);
        break;
    }
  }
  return body;
}

}  // namespace navtest
