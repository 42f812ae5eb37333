#pragma once
// The index service's small query language, in which sequence filters name the objects they keep.
//
//   query  := or
//   or     := and ("OR" and)*
//   and    := unary (["AND"] unary)*          adjacent terms without an operator are ANDed
//   unary  := "NOT" unary | "(" or ")" | term
//   term   := field ":" value
//   value  := a run of characters other than blanks, '(', ')' and '"'
//           | '"' characters '"'              with \" and \\ standing for '"' and '\'
//
// Blanks (space, tab, carriage return, line feed) separate tokens. The keywords are upper case.
// A field is "physicalid", "label", "type" or an attribute name, each ':' of the name written as
// "_58_" (rx4n_58_globaltype names the attribute rx4n:globaltype). A term matches an object that
// has the field with exactly that value (bytes compared, case counts). A query that is empty or
// blank matches nothing.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace refindex {

// The fields of one object, as a query reads them.
class QueryFields {
public:
  virtual ~QueryFields() = default;
  // The value of a field (its name decoded: "rx4n:globaltype", not "rx4n_58_globaltype"), or
  // nullopt when the object has no such field.
  virtual std::optional<std::string_view> Field(std::string_view name) const = 0;
};

class Query {
public:
  // Queries nested deeper than this (parentheses and NOTs) are refused, so that a hostile text
  // cannot exhaust the stack.
  static constexpr std::size_t kMaxDepth = 64;

  // The parsed query, or nullopt with error saying what is wrong and at which character
  // (0-based), for example "expected ')' at 14".
  static std::optional<Query> Parse(std::string_view text, std::string& error);

  bool Matches(const QueryFields& object) const;

  Query(Query&&) noexcept;
  Query& operator=(Query&&) noexcept;
  ~Query();

  struct Node;  // defined in the implementation

private:
  explicit Query(std::unique_ptr<Node> root);
  std::unique_ptr<Node> root_;  // null: matches nothing
};

}  // namespace refindex
