// Writes the per-op leaf argument accessors from the op catalogue: one record and one accessor
// for every op with catalogue arguments, fields in catalogue order, settings as plain floats.
// Usage: kivel_leaf_args_gen <header out> <source out>

#include <cctype>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/dsp_ir/op_catalog.hpp"

namespace {

struct Field {
  std::string name;
  bool setting;
};

std::string camel(std::string_view op) {
  std::string out;
  bool up = true;
  for (char ch : op) {
    if (ch == '_') {
      up = true;
      continue;
    }
    out.push_back(up ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch);
    up = false;
  }
  return out + "Args";
}

std::vector<Field> fields_of(const kivel::dsp_ir::OpSpec& op) {
  std::vector<Field> fields;
  for (const auto& arg : op.args) {
    // The compressors' sidechain is a signal the builders bind themselves.
    if (arg.name == "key" && (op.name == "compressor" || op.name == "upward_compressor")) continue;
    fields.push_back({std::string(arg.name), !arg.bindable()});
  }
  return fields;
}

bool all_settings(const std::vector<Field>& fields) {
  for (const auto& f : fields) {
    if (!f.setting) return false;
  }
  return true;
}

std::string signature(std::string_view op, const std::vector<Field>& fields) {
  const std::string record = camel(op);
  if (all_settings(fields)) {
    return "Compiled<" + record + "> " + std::string(op) + "_args(const dsp_ir::DspExpr& expr, LeafPath path)";
  }
  return "Compiled<" + record + "> " + std::string(op) +
         "_args(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx, LeafPath path)";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kivel_leaf_args_gen <header> <source>\n";
    return 2;
  }
  std::ofstream hpp(argv[1]);
  std::ofstream cpp(argv[2]);
  if (!hpp || !cpp) {
    std::cerr << "kivel_leaf_args_gen: cannot open the output files\n";
    return 1;
  }
  hpp << "#pragma once\n// Generated from the op catalogue by kivel_leaf_args_gen; do not edit.\n"
         "// One argument record and one accessor per leaf op with catalogue arguments: bindable\n"
         "// arguments as BoundArg, construction-time settings as f32, in catalogue order.\n\n"
         "#include \"kivel/dsp_compile/binding.hpp\"\n\nnamespace kivel::dsp_compile {\n\n";
  cpp << "// Generated from the op catalogue by kivel_leaf_args_gen; do not edit.\n"
         "#include \"kivel/dsp_compile/leaf_args_gen.hpp\"\n\nnamespace kivel::dsp_compile {\n\n"
         "namespace {\nDspCompileError catalog_mismatch() {\n"
         "  return DspCompileError::internal(\"catalog and leaf_access agree; covered by IR tests\");\n}\n"
         "}  // namespace\n\n";
  std::size_t count = 0;
  for (const auto& op : kivel::dsp_ir::op_catalog()) {
    const auto fields = fields_of(op);
    if (fields.empty()) continue;
    ++count;
    const std::string record = camel(op.name);
    hpp << "struct " << record << " {\n";
    for (const auto& f : fields) hpp << "  " << (f.setting ? "float " : "BoundArg ") << f.name << ";\n";
    hpp << "};\n" << signature(op.name, fields) << ";\n\n";

    cpp << signature(op.name, fields) << " {\n";
    cpp << "  if (expr.op_name() != \"" << op.name << "\") {\n"
        << "    return std::unexpected(DspCompileError::wrong_leaf_op(\"" << op.name << "\", expr.op_name()));\n  }\n";
    for (const auto& f : fields) cpp << "  const dsp_ir::LeafArg* in_" << f.name << " = expr.leaf_arg(\"" << f.name << "\");\n";
    cpp << "  if (";
    for (std::size_t i = 0; i < fields.size(); ++i) cpp << (i ? " || " : "") << "!in_" << fields[i].name;
    cpp << ") return std::unexpected(catalog_mismatch());\n";
    for (const auto& f : fields) {
      if (!f.setting) {
        cpp << "  auto " << f.name << " = bind_leaf_arg(*in_" << f.name << ", resolver, ctx, \"" << op.name << "\", \""
            << f.name << "\", path);\n"
            << "  if (!" << f.name << ") return std::unexpected(std::move(" << f.name << ".error()));\n";
      } else if (op.name == "oscillator") {
        cpp << "  auto " << f.name << " = setting_number(*in_" << f.name << ", \"" << f.name << "\", path);\n"
            << "  if (!" << f.name << ") return std::unexpected(std::move(" << f.name << ".error()));\n";
      } else {
        cpp << "  if (!in_" << f.name << "->number()) {\n"
            << "    return std::unexpected(DspCompileError::not_bindable(path, \"" << op.name << "\", \"" << f.name
            << "\"));\n  }\n"
            << "  const float " << f.name << "_value = static_cast<float>(*in_" << f.name << "->number());\n";
      }
    }
    cpp << "  return " << record << "{";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const auto& f = fields[i];
      cpp << (i ? ", " : "");
      if (!f.setting || op.name == "oscillator") {
        cpp << (f.setting ? "*" : "std::move(*") << f.name << (f.setting ? "" : ")");
      } else {
        cpp << f.name << "_value";
      }
    }
    cpp << "};\n}\n\n";
  }
  hpp << "// Number of generated accessors.\ninline constexpr std::size_t kLeafAccessorCount = " << count << ";\n\n";
  hpp << "}  // namespace kivel::dsp_compile\n";
  cpp << "}  // namespace kivel::dsp_compile\n";
  return (hpp && cpp) ? 0 : 1;
}
