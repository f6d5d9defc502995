// Reads the line-based wire schema (its grammar is at the top of wire.schema).

#include <set>
#include <sstream>
#include <stdexcept>

#include "schema.h"

namespace mirelvoss::gentool {
namespace {

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Types a field may use without a declaration; check() looks every other type name up in the
// schema.
bool isBuiltin(const std::string& type) {
  return type == "string" || type == "int" || type == "bool";
}

// Reads the text one line at a time: top() handles unindented lines and opens a declaration,
// inner() adds indented lines to the open one, and check() tests what needs the whole schema.
// run() moves the result out, so a Parser serves one text.
class Parser {
 public:
  Parser(const std::string& path) : path_(path) {}

  Schema run(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      ++lineNo_;
      // Comments go before the split into words, so a '#' cuts the line wherever it stands, even
      // inside a fixed value.
      if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
      auto w = words(line);
      if (w.empty()) continue;
      // w holds a word here, so line has a first character to look at.
      bool indented = line[0] == ' ' || line[0] == '\t';
      if (indented)
        inner(w);
      else
        top(w);
    }
    // Waits for the end of the text, so a field or union may name a type declared further down.
    check();
    return std::move(schema_);
  }

 private:
  // Without a line the message points at the line being read. During check() lineNo_ is already at
  // the end of the text, so the declaration's own line is passed instead.
  [[noreturn]] void fail(const std::string& what, int line = 0) const {
    throw std::runtime_error(path_ + ":" + std::to_string(line ? line : lineNo_) + ": " + what);
  }

  // The reference lasts only until the next add(), which may move the elements of decls. Names are
  // unique across the whole schema, whatever the kind or file.
  Decl& add(DeclKind kind, const std::string& name) {
    if (file_.empty()) fail("declaration before the first 'file'");
    if (schema_.index.count(name)) fail("'" + name + "' is declared twice");
    Decl d;
    d.kind = kind;
    d.name = name;
    d.file = file_;
    d.line = lineNo_;
    // The size before push_back is the position the new declaration gets.
    schema_.index[name] = schema_.decls.size();
    schema_.decls.push_back(std::move(d));
    return schema_.decls.back();
  }

  void top(const std::vector<std::string>& w) {
    current_ = nullptr;
    const std::string& what = w[0];
    if (what == "file" && w.size() == 2) {
      file_ = w[1];
      // A file may be named again to add to it; it is listed once, where it first appeared.
      bool seen = false;
      for (const auto& f : schema_.files) seen = seen || f == file_;
      if (!seen) schema_.files.push_back(file_);
    } else if (what == "enum" && w.size() >= 2) {
      Decl& d = add(DeclKind::Enum, w[1]);
      if (w.size() > 2) {
        // 'enum Color known red blue' gives known = {red, blue}; a bare 'known' without values is
        // refused.
        if (w[2] != "known" || w.size() == 3) fail("expected 'known <value>...'");
        d.known.assign(w.begin() + 3, w.end());
      }
    } else if (what == "alias" && w.size() == 3) {
      if (w[2] == "int")
        add(DeclKind::IntAlias, w[1]);
      else if (w[2] == "stringOrNum")
        add(DeclKind::NumAlias, w[1]);
      else
        fail("an alias is of 'int' or 'stringOrNum'");
    } else if (what == "record" && w.size() == 2) {
      current_ = &add(DeclKind::Record, w[1]);
    } else if (what == "union" && (w.size() == 4 || w.size() == 5) && w[2] == "on") {
      current_ = &add(DeclKind::Union, w[1]);
      current_->key = w[3];
      if (w.size() == 5) {
        if (w[4] != "bool") fail("expected 'bool' after the key");
        current_->boolKey = true;
      }
    } else if (what == "shape" && w.size() == 2) {
      current_ = &add(DeclKind::Shape, w[1]);
    } else {
      fail("cannot read this line");
    }
    // Pointers into decls stay valid only until the next add; re-find by name.
    currentName_ = current_ ? current_->name : std::string();
  }

  Decl& currentDecl() {
    // File, enum and alias lines leave currentName_ empty, so nothing can be indented below them.
    if (currentName_.empty()) fail("indented line outside a record, union or shape");
    return schema_.decls[schema_.index.at(currentName_)];
  }

  void inner(const std::vector<std::string>& w) {
    Decl& d = currentDecl();
    switch (d.kind) {
      case DeclKind::Record:
        return field(d, w);
      case DeclKind::Union:
        return member(d, w);
      case DeclKind::Shape:
        return shapeLine(d, w);
      default:
        fail("indented line outside a record, union or shape");
    }
  }

  // For example, 'id=userId [string] O' gives key id, member userId, type string, list true and
  // presence O.
  void field(Decl& d, const std::vector<std::string>& w) {
    if (w.size() < 3) fail("a field is '<key> <type> <class> [<fixed>]'");
    Field f;
    f.key = w[0];
    f.member = w[0];
    if (auto eq = w[0].find('='); eq != std::string::npos) {
      f.key = w[0].substr(0, eq);
      f.member = w[0].substr(eq + 1);
    }
    f.type = w[1];
    // A bare '[]' has no element type, so it is kept as a plain type name that check() has to
    // find.
    if (f.type.size() > 2 && f.type.front() == '[' && f.type.back() == ']') {
      f.list = true;
      f.type = f.type.substr(1, f.type.size() - 2);
    }
    if (w[2].size() != 1 || std::string("RNOPFKZ").find(w[2][0]) == std::string::npos)
      fail("unknown class '" + w[2] + "'");
    f.presence = w[2][0];
    if (f.presence == 'K') {
      if (w.size() != 4) fail("a K field needs its fixed value");
      f.fixed = w[3];
    } else if (w.size() != 3) {
      fail("only a K field has a fixed value");
    }
    // Compared after the renaming is split off, so 'id=a' and 'id=b' clash.
    for (const auto& other : d.fields)
      if (other.key == f.key) fail("key '" + f.key + "' appears twice");
    d.fields.push_back(std::move(f));
  }

  void member(Decl& d, const std::vector<std::string>& w) {
    // The word 'unknown' is taken for the catch-all, so it cannot be a member's value.
    if (w[0] == "unknown") {
      if (d.boolKey) fail("a union on a boolean has no catch-all");
      if (w.size() < 2 || w.size() > 3 || (w.size() == 3 && w[2] != "text"))
        fail("expected 'unknown <Member> [text]'");
      d.unknown = w[1];
      d.unknownText = w.size() == 3;
      return;
    }
    if (w.size() != 2) fail("a member is '<value> <Member>'");
    if (d.boolKey && w[0] != "true" && w[0] != "false") fail("a boolean key has true or false");
    d.members.push_back({w[0], w[1]});
  }

  void shapeLine(Decl& d, const std::vector<std::string>& w) {
    if (w[0] == "all" && w.size() >= 3) {
      // 'all a b Both' gives shapeKeys = {a, b} and shapeAll = Both; the minimum of three words
      // leaves at least one key.
      d.shapeKeys.assign(w.begin() + 1, w.end() - 1);
      d.shapeAll = w.back();
    } else if (w[0] == "else" && w.size() == 2) {
      d.shapeElse = w[1];
    } else {
      fail("expected 'all <key>... <Member>' or 'else <Member>'");
    }
  }

  const Decl& record(const std::string& name, int line) const {
    const Decl* r = schema_.find(name);
    if (!r || r->kind != DeclKind::Record) fail("'" + name + "' is not a record", line);
    return *r;
  }

  // Does more than test: each union's key, value and key type are copied into its member records.
  // decls does not grow here, so the references held in the loops stay valid.
  void check() {
    for (auto& d : schema_.decls) {
      for (const auto& f : d.fields) {
        if (isBuiltin(f.type)) {
          // F and Z describe a single value, so a list of bool or int is refused as well.
          if (f.presence == 'F' && (f.type != "bool" || f.list)) fail("a flag is a bool", d.line);
          if (f.presence == 'Z' && (f.type != "int" || f.list)) fail("Z is for int", d.line);
          continue;
        }
        const Decl* t = schema_.find(f.type);
        if (!t) fail("unknown type '" + f.type + "' in " + d.name, d.line);
        if (f.presence == 'F' || f.presence == 'K' || f.presence == 'Z')
          fail("class " + std::string(1, f.presence) + " needs a builtin type", d.line);
      }
      if (d.kind == DeclKind::Union) {
        if (d.members.empty()) fail("union without members", d.line);
        // member() lets only true and false through and a repeated value fails below, so two
        // members cover both values.
        if (d.boolKey && d.members.size() != 2) fail("a boolean union has two members", d.line);
        std::set<std::string> values;
        for (const auto& m : d.members) {
          if (!values.insert(m.value).second) fail("value '" + m.value + "' twice", d.line);
          Decl& r = schema_.decls[schema_.index.at(record(m.record, d.line).name)];
          // words() yields no empty word, so an empty tagKey means no union has claimed the record
          // yet. A record listed twice in one union fails here too.
          if (!r.tagKey.empty()) fail(r.name + " is a member of two unions", d.line);
          r.tagKey = d.key;
          r.tagValue = m.value;
          r.tagBool = d.boolKey;
          // The tag already stands for this key; a field of the same name would describe it twice.
          for (const auto& f : r.fields)
            if (f.key == d.key) fail(r.name + " declares the union's key", d.line);
        }
        if (!d.unknown.empty() && schema_.find(d.unknown))
          fail("the catch-all '" + d.unknown + "' is made by the union; do not declare it", d.line);
      }
      if (d.kind == DeclKind::Shape) {
        if (d.shapeKeys.empty() || d.shapeElse.empty())
          fail("a shape needs 'all' and 'else'", d.line);
        record(d.shapeAll, d.line);
        record(d.shapeElse, d.line);
      }
    }
  }

  std::string path_;
  Schema schema_;
  std::string file_;
  Decl* current_ = nullptr;
  std::string currentName_;
  // Counts from 1 in messages, since run() raises it before looking at a line; blank and comment
  // lines count too.
  int lineNo_ = 0;
};

}  // namespace

Schema parseSchema(const std::string& text, const std::string& path) {
  return Parser(path).run(text);
}

}  // namespace mirelvoss::gentool
