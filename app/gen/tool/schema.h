#pragma once
// The model of the wire schema: what the parser reads and the emitter writes out.

#include <map>
#include <string>
#include <vector>

namespace mirelvoss::gentool {

enum class DeclKind { Enum, IntAlias, NumAlias, Record, Union, Shape };

struct Field {
  std::string key;     // the JSON key
  std::string member;  // the C++ member (the key unless renamed)
  std::string type;    // "string", "int", "bool" or a declared name
  bool list = false;
  char presence = 'R';  // R N O P F K Z
  std::string fixed;    // JSON text of a K field's value
};

struct UnionMember {
  std::string value;  // the discriminator's value ("true"/"false" for a boolean key)
  std::string record;
};

struct Decl {
  DeclKind kind = DeclKind::Record;
  std::string name;
  std::string file;
  int line = 0;
  // Enum: the values of isKnown(), empty when it has none.
  std::vector<std::string> known;
  // Record.
  std::vector<Field> fields;
  std::string tagKey;  // set when the record is a member of a discriminated union
  std::string tagValue;
  bool tagBool = false;
  // Union: the discriminator and its members in reading order.
  std::string key;
  bool boolKey = false;
  std::vector<UnionMember> members;
  std::string unknown;  // the catch-all member, empty when there is none
  bool unknownText = false;
  // Shape: the keys that must all be present for the first member.
  std::vector<std::string> shapeKeys;
  std::string shapeAll, shapeElse;
};

struct Schema {
  std::vector<Decl> decls;              // in the order of the file
  std::map<std::string, size_t> index;  // name -> position in decls
  std::vector<std::string> files;       // in the order of first appearance

  const Decl* find(const std::string& name) const {
    auto it = index.find(name);
    return it == index.end() ? nullptr : &decls[it->second];
  }
};

// Reads and checks the schema text; throws std::runtime_error("<path>:<line>: <problem>").
Schema parseSchema(const std::string& text, const std::string& path);

// The header and source text of one output file.
struct Output {
  std::string header;
  std::string source;
};
Output emitFile(const Schema& schema, const std::string& file);

}  // namespace mirelvoss::gentool
