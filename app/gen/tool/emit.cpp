// Writes the C++ of one output file: value structs in the header, strict readers and writers
// in the source. Readers are templates over const and mutable JSON so that a caller who owns
// the decoded value can have its strings moved out instead of copied.

#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "schema.h"

namespace mirelvoss::gentool {
namespace {

std::string quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string upperFirst(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

// The C++ form of a K field's fixed value, written in the schema as JSON text.
std::string fixedJson(const Field& f) {
  const std::string& v = f.fixed;
  if (v == "true" || v == "false") return "Json(" + v + ")";
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return "Json(" + v + ")";
  return "Json(std::int64_t{" + v + "})";
}

class Emitter {
 public:
  Emitter(const Schema& schema, const std::string& file) : s_(schema), file_(file) {}

  Output run() {
    order();
    std::ostringstream h, c;
    h << "// Generated from app/gen/wire.schema; do not edit.\n#pragma once\n\n"
         "#include <cstdint>\n#include <optional>\n#include <string>\n#include <string_view>\n"
         "#include <variant>\n#include <vector>\n\n#include \"app/gen/wire.h\"\n";
    for (const auto& inc : includes_) h << "#include \"app/gen/" << inc << ".h\"\n";
    h << "\nnamespace mirelvoss {\n";
    c << "// Generated from app/gen/wire.schema; do not edit.\n#include \"app/gen/" << file_
      << ".h\"\n\n#include \"app/gen/record_io.h\"\n\nnamespace mirelvoss {\nnamespace {\n"
         "using json::Json;\n}  // namespace\n";
    for (const Decl* d : order_) {
      switch (d->kind) {
        case DeclKind::Enum:
          enumDecl(h, c, *d);
          break;
        case DeclKind::IntAlias:
          h << "\nusing " << d->name << " = std::int64_t;\n";
          break;
        case DeclKind::NumAlias:
          numAlias(h, *d);
          break;
        case DeclKind::Record:
          record(h, c, *d);
          break;
        case DeclKind::Union:
          unionDecl(h, c, *d);
          break;
        case DeclKind::Shape:
          shape(h, c, *d);
          break;
      }
    }
    h << "\n}  // namespace mirelvoss\n";
    c << "\n}  // namespace mirelvoss\n";
    return {h.str(), c.str()};
  }

 private:
  const Decl& decl(const std::string& name) const { return *s_.find(name); }
  bool builtin(const std::string& t) const { return t == "string" || t == "int" || t == "bool"; }

  // Declarations of this file, each after the ones it holds by value.
  void order() {
    std::set<std::string> done;
    std::set<std::string> incs;
    std::function<void(const Decl&)> visit = [&](const Decl& d) {
      if (!done.insert(d.name).second) return;
      std::vector<std::string> deps;
      for (const auto& f : d.fields)
        if (!builtin(f.type)) deps.push_back(f.type);
      for (const auto& m : d.members) deps.push_back(m.record);
      if (d.kind == DeclKind::Shape) deps = {d.shapeAll, d.shapeElse};
      for (const auto& name : deps) {
        const Decl& dep = decl(name);
        if (dep.file == file_)
          visit(dep);
        else
          incs.insert(dep.file);
      }
      order_.push_back(&d);
    };
    for (const auto& d : s_.decls)
      if (d.file == file_) visit(d);
    includes_.assign(incs.begin(), incs.end());
  }

  std::string valueType(const Field& f) const {
    std::string t = f.type == "string" ? "std::string"
                    : f.type == "int"  ? "std::int64_t"
                    : f.type == "bool" ? "bool"
                                       : f.type;
    return f.list ? "std::vector<" + t + ">" : t;
  }

  std::string memberDecl(const Field& f) const {
    std::string t = valueType(f);
    switch (f.presence) {
      case 'N':
      case 'O':
        return "std::optional<" + t + "> " + f.member + "{};";
      case 'P':
        return "std::optional<Nullable<" + t + ">> " + f.member + "{};";
      case 'F':
        return "bool " + f.member + " = false;";
      case 'Z':
        return "std::int64_t " + f.member + " = 0;";
      default:
        break;
    }
    bool zero = !f.list && (f.type == "int" || f.type == "bool" ||
                            (!builtin(f.type) && decl(f.type).kind == DeclKind::IntAlias));
    // Every member has an initializer, so that senders may name only the fields they set.
    return t + " " + f.member + (zero ? (f.type == "bool" ? " = false;" : " = 0;") : "{};");
  }

  // How one value of the field's type is read from the JSON lvalue `x`.
  std::string readOne(const std::string& type, const std::string& x,
                      const std::string& label) const {
    if (type == "string") return "io::str(" + x + ", " + quote(label) + ")";
    if (type == "int") return "json::readInt(" + x + ", " + quote(label) + ")";
    if (type == "bool") return "json::readBool(" + x + ", " + quote(label) + ")";
    const Decl& t = decl(type);
    switch (t.kind) {
      case DeclKind::Enum:
        return type + "{io::str(" + x + ", " + quote(type) + ")}";
      case DeclKind::IntAlias:
        return "json::readInt(" + x + ", " + quote(type) + ")";
      case DeclKind::NumAlias:
        return type + "{io::stringOrNum(" + x + ", " + quote(type) + ")}";
      default:
        return type + "::fromJson(io::pass(" + x + "))";
    }
  }

  std::string readValue(const Decl& r, const Field& f, const std::string& x) const {
    std::string label = r.name + "." + f.key;
    if (!f.list) return readOne(f.type, x, label);
    return "io::list(" + x + ", " + quote(label) + ", [](auto& e) { return " +
           readOne(f.type, "e", label + "[]") + "; })";
  }

  std::string writeOne(const std::string& type, const std::string& e) const {
    if (builtin(type)) return "Json(" + e + ")";
    switch (decl(type).kind) {
      case DeclKind::Enum:
        return "Json(" + e + ".value)";
      case DeclKind::IntAlias:
        return "Json(" + e + ")";
      case DeclKind::NumAlias:
        return e + ".value";
      default:
        return e + ".toJson()";
    }
  }

  std::string writeValue(const Field& f, const std::string& e) const {
    if (!f.list) return writeOne(f.type, e);
    return "io::listJson(" + e + ", [](const auto& i) { return " + writeOne(f.type, "i") + "; })";
  }

  void enumDecl(std::ostream& h, std::ostream& c, const Decl& d) {
    h << "\n// A string enum: any string reads and is carried unchanged.\nstruct " << d.name
      << " {\n  std::string value;\n\n  static " << d.name
      << " fromJson(const Json& src) { return {json::readString(src, " << quote(d.name)
      << ")}; }\n  Json toJson() const { return value; }\n  friend bool operator==(const " << d.name
      << "&, const " << d.name << "&) = default;\n  friend bool operator==(const " << d.name
      << "& a, std::string_view b) { return a.value == b; }\n";
    if (!d.known.empty()) {
      h << "  static bool isKnown(std::string_view value);\n"
           "  bool isKnown() const { return isKnown(value); }\n";
      c << "\nbool " << d.name << "::isKnown(std::string_view value) {\n  return";
      for (size_t i = 0; i < d.known.size(); ++i)
        c << (i ? " ||\n         " : " ") << "value == " << quote(d.known[i]);
      c << ";\n}\n";
    }
    h << "};\n";
  }

  void numAlias(std::ostream& h, const Decl& d) {
    h << "\n// A string or a number, kept as it came.\nstruct " << d.name
      << " {\n  Json value;\n\n  static " << d.name
      << " fromJson(const Json& src) { return {json::readStringOrNum(src, " << quote(d.name)
      << ")}; }\n  Json toJson() const { return value; }\n};\n";
  }

  void record(std::ostream& h, std::ostream& c, const Decl& d) {
    h << "\nstruct " << d.name << " {\n";
    if (!d.tagKey.empty()) {
      if (d.tagBool)
        h << "  static constexpr bool k" << upperFirst(d.tagKey) << " = " << d.tagValue << ";\n";
      else
        h << "  static constexpr std::string_view k" << upperFirst(d.tagKey) << " = "
          << quote(d.tagValue) << ";\n";
    }
    for (const auto& f : d.fields)
      if (f.presence != 'K') h << "  " << memberDecl(f) << "\n";
    h << "\n  static " << d.name << " fromJson(const Json& src);\n  static " << d.name
      << " fromJson(Json&& src);\n  Json toJson() const;\n};\n";

    // Reader.
    c << "\nnamespace {\ntemplate <class J>\n"
      << d.name << " read" << d.name << "(J& src) {\n  io::Fields<J> f(src, " << quote(d.name)
      << ");\n  " << d.name << " r;\n";
    for (const auto& f : d.fields) {
      std::string key = quote(f.key);
      std::string m = "r." + f.member;
      switch (f.presence) {
        case 'R':
          c << "  " << m << " = " << readValue(d, f, "f.get(" + key + ")") << ";\n";
          break;
        case 'N':
        case 'O':
          c << "  if (auto& x = f.get(" << key << "); !x.is_null()) " << m << " = "
            << readValue(d, f, "x") << ";\n";
          break;
        case 'Z':
          c << "  if (auto& x = f.get(" << key << "); !x.is_null()) " << m << " = "
            << readValue(d, f, "x") << ";\n";
          break;
        case 'P':
          c << "  if (auto* x = f.find(" << key << ")) {\n    auto& w = " << m
            << ".emplace();\n    if (!x->is_null()) w.value = " << readValue(d, f, "*x")
            << ";\n  }\n";
          break;
        case 'F':
          c << "  " << m << " = json::readFlag(f.get(" << key << "));\n";
          break;
        case 'K':
          c << "  io::expectFixed(f.get(" << key << "), " << fixedJson(f) << ", "
            << quote(d.name + "." + f.key) << ");\n";
          break;
      }
    }
    if (d.fields.empty()) c << "  (void)f;\n";
    c << "  return r;\n}\n}  // namespace\n\n"
      << d.name << " " << d.name << "::fromJson(const Json& src) { return read" << d.name
      << "(src); }\n"
      << d.name << " " << d.name << "::fromJson(Json&& src) { return read" << d.name
      << "(src); }\n";

    // Writer: the union's key first, then the table's order.
    size_t count = d.fields.size() + (d.tagKey.empty() ? 0 : 1);
    c << "\nJson " << d.name << "::toJson() const {\n  io::ObjectWriter w(" << count << ");\n";
    if (!d.tagKey.empty())
      c << "  w.put(" << quote(d.tagKey) << ", "
        << (d.tagBool ? "Json(" + d.tagValue + ")" : "Json(" + quote(d.tagValue) + ")") << ");\n";
    for (const auto& f : d.fields) {
      std::string key = quote(f.key);
      const std::string& m = f.member;
      switch (f.presence) {
        case 'R':
          c << "  w.put(" << key << ", " << writeValue(f, m) << ");\n";
          break;
        case 'N':
          c << "  w.put(" << key << ", " << m << " ? " << writeValue(f, "(*" + m + ")")
            << " : Json());\n";
          break;
        case 'O':
          c << "  if (" << m << ") w.put(" << key << ", " << writeValue(f, "(*" + m + ")")
            << ");\n";
          break;
        case 'P':
          c << "  if (" << m << ") w.put(" << key << ", " << m << "->value ? "
            << writeValue(f, "(*" + m + "->value)") << " : Json());\n";
          break;
        case 'F':
          c << "  if (" << m << ") w.put(" << key << ", Json(true));\n";
          break;
        case 'K':
          c << "  w.put(" << key << ", " << fixedJson(f) << ");\n";
          break;
        case 'Z':
          c << "  w.put(" << key << ", Json(" << m << "));\n";
          break;
      }
    }
    c << "  return w.take();\n}\n";
  }

  // The parts shared by discriminated unions and shapes.
  void variantStruct(std::ostream& h, const Decl& d, const std::vector<std::string>& alts,
                     const std::string& accessor) {
    h << "\nstruct " << d.name << " {\n  std::variant<";
    for (size_t i = 0; i < alts.size(); ++i) h << (i ? ", " : "") << alts[i];
    h << "> value;\n\n  static " << d.name << " fromJson(const Json& src);\n  static " << d.name
      << " fromJson(Json&& src);\n  Json toJson() const;\n"
      << accessor
      << "  template <class T>\n  bool is() const { return std::holds_alternative<T>(value); }\n"
         "  template <class T>\n  const T* as() const { return std::get_if<T>(&value); }\n};\n";
  }

  void variantCommon(std::ostream& c, const Decl& d) {
    c << d.name << " " << d.name << "::fromJson(const Json& src) { return read" << d.name
      << "(src); }\n"
      << d.name << " " << d.name << "::fromJson(Json&& src) { return read" << d.name
      << "(src); }\n\nJson " << d.name << "::toJson() const {\n"
      << "  return std::visit([](const auto& m) { return m.toJson(); }, value);\n}\n";
  }

  void unionDecl(std::ostream& h, std::ostream& c, const Decl& d) {
    std::vector<std::string> alts;
    for (const auto& m : d.members) alts.push_back(m.record);
    if (!d.unknown.empty()) {
      alts.push_back(d.unknown);
      h << "\n// A " << d.name << " whose \"" << d.key
        << "\" names no member: the whole object, written back unchanged.\nstruct " << d.unknown
        << " {\n";
      if (d.unknownText) h << "  std::string " << d.key << "{};\n";
      h << "  Json raw{};\n\n  Json toJson() const { return raw; }\n};\n";
    }
    std::string accessor = d.boolKey ? "  bool " + d.key + "() const;\n"
                                     : "  // The \"" + d.key +
                                           "\" it was read with.\n  std::string_view " + d.key +
                                           "() const;\n";
    variantStruct(h, d, alts, accessor);

    c << "\nnamespace {\ntemplate <class J>\n"
      << d.name << " read" << d.name << "(J& src) {\n  if (!src.is_object()) json::failExpected("
      << quote(d.name) << ", \"an object\", src);\n  const Json& tag = json::field(src, "
      << quote(d.key) << ");\n";
    if (d.boolKey) {
      std::string onTrue = d.members[0].value == "true" ? d.members[0].record : d.members[1].record;
      std::string onFalse =
          d.members[0].value == "true" ? d.members[1].record : d.members[0].record;
      c << "  if (tag.is_boolean()) {\n    if (tag.template get<bool>()) return {" << onTrue
        << "::fromJson(io::pass(src))};\n    return {" << onFalse
        << "::fromJson(io::pass(src))};\n  }\n";
    } else {
      c << "  if (tag.is_string()) {\n    const std::string& text = tag.template get_ref<const "
           "std::string&>();\n";
      for (const auto& m : d.members)
        c << "    if (text == " << quote(m.value) << ") return {" << m.record
          << "::fromJson(io::pass(src))};\n";
      if (!d.unknown.empty())
        c << "    return {" << d.unknown << "{" << (d.unknownText ? "text, " : "")
          << "io::pass(src)}};\n";
      c << "  }\n";
    }
    c << "  json::fail(" << quote(d.name + ": no " + d.key) << ");\n}\n}  // namespace\n\n";
    variantCommon(c, d);

    if (d.boolKey) {
      c << "\nbool " << d.name << "::" << d.key << "() const { return std::visit([](const auto& m) "
        << "{ return std::decay_t<decltype(m)>::k" << upperFirst(d.key) << "; }, value); }\n";
      return;
    }
    c << "\nstd::string_view " << d.name << "::" << d.key
      << "() const {\n  return std::visit([](const auto& m) -> std::string_view {\n"
         "    using M = std::decay_t<decltype(m)>;\n";
    if (!d.unknown.empty()) {
      c << "    if constexpr (std::is_same_v<M, " << d.unknown << ">)\n      return "
        << (d.unknownText ? "m." + d.key : "io::textOf(m.raw, " + quote(d.key) + ")")
        << ";\n    else\n  ";
    }
    c << "    return M::k" << upperFirst(d.key) << ";\n  }, value);\n}\n";
  }

  void shape(std::ostream& h, std::ostream& c, const Decl& d) {
    variantStruct(h, d, {d.shapeAll, d.shapeElse}, "");
    c << "\nnamespace {\ntemplate <class J>\n"
      << d.name << " read" << d.name << "(J& src) {\n  if (json::hasAll(src, {";
    for (size_t i = 0; i < d.shapeKeys.size(); ++i) c << (i ? ", " : "") << quote(d.shapeKeys[i]);
    c << "}))\n    return {" << d.shapeAll << "::fromJson(io::pass(src))};\n  return {"
      << d.shapeElse << "::fromJson(io::pass(src))};\n}\n}  // namespace\n\n";
    variantCommon(c, d);
  }

  const Schema& s_;
  std::string file_;
  std::vector<const Decl*> order_;
  std::vector<std::string> includes_;
};

}  // namespace

Output emitFile(const Schema& schema, const std::string& file) {
  return Emitter(schema, file).run();
}

}  // namespace mirelvoss::gentool
