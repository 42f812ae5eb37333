#include "refindex/QueryLanguage.h"

#include <utility>
#include <vector>

namespace refindex {

// Or and And hold two or more children (a chain of any length is one node, built in a loop, so
// that "a:1 OR a:2 OR ..." neither recurses in parsing nor deepens the tree); Not holds one.
// Only parentheses and NOTs deepen the tree, and Parse bounds them by kMaxDepth, so matching
// and destruction recurse at most a few hundred frames.
struct Query::Node {
  enum class Kind { Or, And, Not, Term };

  explicit Node(Kind k) : kind(k) {}

  Kind kind;
  std::vector<std::unique_ptr<Node>> children;  // Or, And, Not
  std::string field;                            // Term: decoded ("rx4n:globaltype")
  std::string value;                            // Term
};

namespace {

using Node = Query::Node;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Characters that end an unquoted value; a field ends at these and at ':'.
bool EndsValue(char c) {
  return IsBlank(c) || c == '(' || c == ')' || c == '"';
}

std::string DecodeField(std::string_view encoded) {
  static constexpr std::string_view kColon = "_58_";
  std::string field;
  field.reserve(encoded.size());
  while (!encoded.empty()) {
    if (encoded.substr(0, kColon.size()) == kColon) {
      field.push_back(':');
      encoded.remove_prefix(kColon.size());
    } else {
      field.push_back(encoded.front());
      encoded.remove_prefix(1);
    }
  }
  return field;
}

// Recursive descent over the grammar of the header. Each function returns null after setting
// error_ on failure. Recursion happens only at '(' and NOT, which count against kMaxDepth.
class Parser {
public:
  Parser(std::string_view text, std::string& error) : text_(text), error_(error) {}

  // Null with error set on failure; null with error empty for a blank text.
  std::unique_ptr<Node> Parse() {
    error_.clear();
    SkipBlanks();
    if (AtEnd()) return nullptr;
    auto root = ParseOr();
    if (!root) return nullptr;
    // ParseAnd goes on while a token can start an operand, so only ')' can be left over.
    if (!AtEnd()) return Fail("unexpected ')'", pos_);
    return root;
  }

private:
  enum class Keyword { None, Or, And, Not };

  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return text_[pos_]; }

  void SkipBlanks() {
    while (!AtEnd() && IsBlank(Peek())) ++pos_;
  }

  std::unique_ptr<Node> Fail(std::string_view what, std::size_t at) {
    error_.assign(what).append(" at ").append(std::to_string(at));
    return nullptr;
  }

  // The end of the field-like run starting at pos_ (characters other than blanks, '(', ')',
  // '"' and ':').
  std::size_t RunEnd() const {
    std::size_t end = pos_;
    while (end < text_.size() && !EndsValue(text_[end]) && text_[end] != ':') ++end;
    return end;
  }

  // The keyword at pos_, if any. A keyword is a whole run spelled exactly OR, AND or NOT and not
  // followed by ':' ("NOT:x" is a term on a field named NOT; "NOTE:x" and "or:x" are terms too).
  Keyword PeekKeyword(std::size_t& end) const {
    end = RunEnd();
    if (end < text_.size() && text_[end] == ':') return Keyword::None;
    const std::string_view run = text_.substr(pos_, end - pos_);
    if (run == "OR") return Keyword::Or;
    if (run == "AND") return Keyword::And;
    if (run == "NOT") return Keyword::Not;
    return Keyword::None;
  }

  // Wraps two or more children in a node of the kind; one child stands for itself.
  static std::unique_ptr<Node> Join(Node::Kind kind, std::vector<std::unique_ptr<Node>> children) {
    if (children.size() == 1) return std::move(children.front());
    auto node = std::make_unique<Node>(kind);
    node->children = std::move(children);
    return node;
  }

  // or := and ("OR" and)*. Expects pos_ at a token.
  std::unique_ptr<Node> ParseOr() {
    std::vector<std::unique_ptr<Node>> operands;
    for (;;) {
      auto operand = ParseAnd();
      if (!operand) return nullptr;
      operands.push_back(std::move(operand));
      std::size_t end = 0;
      if (AtEnd() || PeekKeyword(end) != Keyword::Or) break;
      pos_ = end;
      SkipBlanks();
    }
    return Join(Node::Kind::Or, std::move(operands));
  }

  // and := unary (["AND"] unary)*. Expects pos_ at a token; leaves it at the next token or end.
  std::unique_ptr<Node> ParseAnd() {
    std::vector<std::unique_ptr<Node>> operands;
    for (;;) {
      auto operand = ParseUnary();
      if (!operand) return nullptr;
      operands.push_back(std::move(operand));
      if (AtEnd() || Peek() == ')') break;
      std::size_t end = 0;
      const Keyword keyword = PeekKeyword(end);
      if (keyword == Keyword::Or) break;
      if (keyword == Keyword::And) {
        pos_ = end;
        SkipBlanks();
      }
      // Otherwise an implicit AND: the next token is the operand (or an error there).
    }
    return Join(Node::Kind::And, std::move(operands));
  }

  // unary := "NOT" unary | "(" or ")" | term. Expects pos_ past blanks.
  std::unique_ptr<Node> ParseUnary() {
    if (AtEnd()) return Fail("expected a term", pos_);
    const char c = Peek();
    if (c == ')') return Fail("unexpected ')'", pos_);
    if (c == '(') {
      if (!Enter(pos_)) return nullptr;
      ++pos_;
      SkipBlanks();
      auto inner = ParseOr();
      if (!inner) return nullptr;
      if (AtEnd()) return Fail("expected ')'", pos_);
      ++pos_;  // ParseAnd stops only at end, OR or ')', and ParseOr goes on past OR.
      SkipBlanks();
      --depth_;
      return inner;
    }
    if (c == ':') return Fail("expected a field before ':'", pos_);
    if (c == '"') return Fail("expected a term", pos_);
    std::size_t end = 0;
    const Keyword keyword = PeekKeyword(end);
    if (keyword == Keyword::Not) {
      if (!Enter(pos_)) return nullptr;
      pos_ = end;
      SkipBlanks();
      auto operand = ParseUnary();
      if (!operand) return nullptr;
      --depth_;
      auto node = std::make_unique<Node>(Node::Kind::Not);
      node->children.push_back(std::move(operand));
      return node;
    }
    if (keyword != Keyword::None) return Fail("expected a term", pos_);
    return ParseTerm(end);
  }

  bool Enter(std::size_t at) {
    if (depth_ == Query::kMaxDepth) {
      Fail("query nested deeper than " + std::to_string(Query::kMaxDepth), at);
      return false;
    }
    ++depth_;
    return true;
  }

  // term := field ":" value, with pos_ at the field and field_end past it. No blanks may stand
  // around the ':'.
  std::unique_ptr<Node> ParseTerm(std::size_t field_end) {
    auto node = std::make_unique<Node>(Node::Kind::Term);
    node->field = DecodeField(text_.substr(pos_, field_end - pos_));
    pos_ = field_end;
    if (AtEnd() || Peek() != ':') return Fail("expected ':' after field", pos_);
    ++pos_;
    if (AtEnd() || (EndsValue(Peek()) && Peek() != '"'))
      return Fail("expected a value after ':'", pos_);
    if (Peek() == '"') {
      if (!ParseQuoted(node->value)) return nullptr;
    } else {
      const std::size_t start = pos_;
      while (!AtEnd() && !EndsValue(Peek())) ++pos_;
      node->value.assign(text_.substr(start, pos_ - start));  // backslashes are plain here
    }
    // A value ends at a blank, a parenthesis or the end: `a:"x"y` and `a:x"y"` are refused
    // rather than read as two terms.
    if (!AtEnd() && !IsBlank(Peek()) && Peek() != '(' && Peek() != ')')
      return Fail("expected a blank, '(' or ')' after value", pos_);
    SkipBlanks();
    return node;
  }

  // A quoted value, pos_ at its opening '"'. Inside, \" and \\ stand for " and \; any other
  // backslash sequence is refused (rather than kept literally) so that a backslash always means
  // an escape and further escapes could be added later without changing what a query means.
  bool ParseQuoted(std::string& value) {
    const std::size_t open = pos_;
    ++pos_;
    for (;;) {
      if (AtEnd()) {
        Fail("unterminated quoted value", open);
        return false;
      }
      const char c = Peek();
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        if (pos_ + 1 >= text_.size()) {
          Fail("unterminated quoted value", open);
          return false;
        }
        const char escaped = text_[pos_ + 1];
        if (escaped != '"' && escaped != '\\') {
          std::string what = "unknown escape";
          if (escaped > ' ' && escaped < '\x7f') what.append(" '\\").append(1, escaped).append("'");
          Fail(what + " in quoted value", pos_);
          return false;
        }
        value.push_back(escaped);
        pos_ += 2;
        continue;
      }
      value.push_back(c);
      ++pos_;
    }
  }

  std::string_view text_;
  std::string& error_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;  // parentheses and NOTs open at pos_
};

bool Evaluate(const Node& node, const QueryFields& object) {
  switch (node.kind) {
    case Node::Kind::Or:
      for (const auto& child : node.children)
        if (Evaluate(*child, object)) return true;
      return false;
    case Node::Kind::And:
      for (const auto& child : node.children)
        if (!Evaluate(*child, object)) return false;
      return true;
    case Node::Kind::Not:
      return !Evaluate(*node.children.front(), object);
    case Node::Kind::Term: {
      const auto found = object.Field(node.field);
      return found && *found == node.value;
    }
  }
  return false;
}

}  // namespace

std::optional<Query> Query::Parse(std::string_view text, std::string& error) {
  Parser parser(text, error);
  auto root = parser.Parse();
  if (!error.empty()) return std::nullopt;
  return Query(std::move(root));
}

bool Query::Matches(const QueryFields& object) const {
  return root_ && Evaluate(*root_, object);
}

Query::Query(std::unique_ptr<Node> root) : root_(std::move(root)) {}
Query::Query(Query&&) noexcept = default;
Query& Query::operator=(Query&&) noexcept = default;
Query::~Query() = default;

}  // namespace refindex
