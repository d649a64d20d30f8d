#pragma once
// Construction access to LeafExpr for the readers and make_leaf, which keep
// its argument and struct lists complete.

#include <utility>
#include <vector>

#include "kivel/dsp_ir/expr.hpp"

namespace kivel::dsp_ir {

class LeafExprAccess {
 public:
  static LeafExpr make(ExprKind kind, std::vector<LeafArg> args, std::vector<StructField> structs) {
    LeafExpr leaf;
    leaf.kind_ = kind;
    leaf.args_ = std::move(args);
    leaf.structs_ = std::move(structs);
    return leaf;
  }
};

}  // namespace kivel::dsp_ir
