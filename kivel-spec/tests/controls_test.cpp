// Reading controls, bindings, parameter targets, target curves and macro
// plans: defaults, both record forms and the exact texts.
#include "spec_fixture.hpp"

using namespace kivel;
using namespace kivel::spec;
using namespace kivel::spec::testing;

namespace {

// Has the same shape as outcome<T>, so curve rows fit the same Case table although curves are read
// through a free function. Success gives "ok", failure the exact error text.
std::string curve_outcome(std::string_view text) {
    auto r = read_target_curve(value_of(text));
    return r ? std::string("ok") : r.error().message();
}

}  // namespace

TEST(ControlsRead, BindingAndMetaErrors) {
    const auto controls = &outcome<ControlSpec>;
    const auto binding = &outcome<ControlBinding>;
    const auto meta = &outcome<ControlMeta>;
    const Case cases[] = {
        {controls, "{}", "missing field `bindings`"},
        {controls, "[]", "invalid length 0, expected struct ControlSpec with 1 element"},
        {controls, "[[],1]", "invalid length 2, expected fewer elements in array"},
        {controls, "null", "invalid type: null, expected struct ControlSpec"},
        {binding, R"({"slot":"macro_01"})", "missing field `targets`"},
        {binding, R"({"label":"x"})", "missing field `slot`"},
        {binding, "[]", "invalid length 0, expected struct ControlBinding with 5 elements"},
        // the count is the position of `targets`, not the array's length
        {binding, R"(["macro_01","x"])", "invalid length 4, expected struct ControlBinding with 5 elements"},
        {binding, R"(["macro_01","x",null,"auto",[],0])", "invalid length 6, expected fewer elements in array"},
        {binding, R"({"slot":"macro_01","label":null,"targets":[]})", "invalid type: null, expected a string"},
        {binding, R"({"slot":"macro_01","origin":null,"targets":[]})", "invalid type: null, expected string or map"},
        {binding, R"({"slot":"macro_01","origin":"Auto","targets":[]})",
         "unknown variant `Auto`, expected `authored` or `auto`"},
        {binding, R"({"slot":"macro_01","targets":null})", "invalid type: null, expected a sequence"},
        {binding, R"({"slot":"mix","surface":5,"targets":[]})", "invalid type: integer `5`, expected struct ControlMeta"},
        {binding, R"({"slot":{"mix":0},"targets":[]})", "invalid type: integer `0`, expected unit"},
        {binding, R"({"slot":{},"targets":[]})", "invalid value: map, expected map with a single key"},
        {binding, R"({"slot":7,"targets":[]})", "invalid type: integer `7`, expected string or map"},
        {binding, R"({"slot":null,"targets":[]})", "invalid type: null, expected string or map"},
        {meta, R"({"priority":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {meta, R"({"priority":5.0})", "invalid type: floating point `5.0`, expected i32"},
        {meta, R"({"role":null})", "invalid type: null, expected a string"},
        {meta, R"(["","","",1,2])", "invalid length 5, expected fewer elements in array"},
    };
    run(cases);
}

// The error text must list each slot name in table order. The expected list is built from
// wire::SLOTS, so it grows with the table and needs no upkeep here.
TEST(ControlsRead, UnknownSlotListsEveryName) {
    std::string names;
    for (const wire::SlotRow& row : wire::SLOTS) {
        // The first name opens the list with "one of" and a backtick; later names are joined with
        // a comma. The line has to run before the name is appended, because it tells the first row
        // by names still being empty.
        names += names.empty() ? "one of `" : ", `";
        names += row.name;
        names += '`';
    }
    // One number past the last macro, a number without its leading zeros, a wrong capital and an
    // empty name: slot names must match exactly.
    for (const char* slot : {"macro_129", "macro_1", "Mix", ""}) {
        const std::string text = std::string(R"({"slot":")") + slot + R"(","targets":[]})";
        EXPECT_EQ(outcome<ControlBinding>(text), std::string("unknown variant `") + slot + "`, expected " + names);
    }
    // The list above comes from the same table the reader may use, so a wrong table could agree
    // with itself. These three checks pin its start, the step from macros to toggles, and its end
    // with literal names.
    EXPECT_EQ(names.rfind("one of `bypass`, `input_gain_db`, ", 0), 0u);
    EXPECT_NE(names.find(", `macro_128`, `toggle_01`, "), std::string::npos);
    // 12 is the length of the expected tail: comma, space, two backticks and the eight characters
    // of depth_64.
    EXPECT_EQ(names.substr(names.size() - 12), ", `depth_64`");
}

TEST(ControlsRead, BindingDefaultsAndForms) {
    // Only slot and targets are given. Label falls back to empty, surface to none and origin to
    // authored, and the unknown key "unit" is ignored.
    const ControlBinding b = read_ok<ControlBinding>(R"({"slot":"macro_01","targets":[],"unit":"Hz"})");
    EXPECT_EQ(b, (ControlBinding{*wire::HostSlot::from_exact_name("macro_01"), "", std::nullopt,
                                 BindingOrigin::authored, {}}));
    // Unlike label and origin, surface accepts null, and it means the same as leaving the key out.
    EXPECT_EQ(read_ok<ControlBinding>(R"({"slot":"macro_01","surface":null,"targets":[]})"), b);
    // An enum value may also be written as a map with one key and a null value, so
    // {"macro_01":null} reads like "macro_01".
    EXPECT_EQ(read_ok<ControlBinding>(R"({"slot":{"macro_01":null},"origin":{"authored":null},"targets":[]})"), b);
    // The array order is slot, label, surface, origin, targets. Since targets comes last and is
    // required, the optional fields before it must be written out too.
    const ControlBinding a = read_ok<ControlBinding>(R"(["macro_01","Tone",null,"auto",[]])");
    EXPECT_EQ(a.label, "Tone");
    EXPECT_EQ(a.origin, BindingOrigin::auto_);
    EXPECT_FALSE(a.surface);
    // An empty object yields a surface that is present with default fields, which is not the same
    // as the missing surface that null gives.
    EXPECT_EQ(read_ok<ControlBinding>(R"({"slot":"mix","surface":{},"targets":[]})").surface, ControlMeta{});
    EXPECT_EQ(read_ok<ControlMeta>(R"(["tone","label_only","g",-5])"), (ControlMeta{"tone", "label_only", "g", -5}));
    // A null priority reads as unset, while role refuses null in the error table above. The
    // unknown key is ignored here as well.
    EXPECT_EQ(read_ok<ControlMeta>(R"({"priority":null,"unit":"dB"})"), ControlMeta{});
}

// When several fields are missing, the first in record order is named: an empty object reports
// node_id, and one with node_id and min reports param before max. The param text must be a known
// slot name, matched by case, then __t and an index. 256 is refused with the same words as a
// letter, because indices end at 255.
TEST(TargetsRead, ParamTargetErrors) {
    const auto target = &outcome<ParamTarget>;
    const Case cases[] = {
        {target, R"({"node_id":"fx","param":"macro_01__t0","min":0})", "missing field `max`"},
        {target, R"({"node_id":"fx","min":0})", "missing field `param`"},
        {target, "{}", "missing field `node_id`"},
        {target, R"({"node_id":5,"param":"macro_01__t0","min":0,"max":1})", "invalid type: integer `5`, expected a string"},
        {target, R"({"node_id":"fx","param":"macro_01__t0","min":"1","max":1})", R"(invalid type: string "1", expected f64)"},
        {target, R"({"node_id":"fx","param":"macro_01__t0","min":0,"max":1,"arg":null})",
         "invalid type: null, expected a string"},
        // curve sorts before min, so its fault is the one reported
        {target, R"({"node_id":"fx","param":"macro_01__t0","min":"1","max":1,"curve":5})",
         "invalid type: integer `5`, expected internally tagged enum TargetCurve"},
        {target, R"({"node_id":"fx","param":"macro_01__t0","min":0,"max":1,"curve":null})",
         "invalid type: null, expected internally tagged enum TargetCurve"},
        {target, R"({"node_id":"fx","param":"macro_01","min":0,"max":1})",
         "slot wire macro_01 is missing a `__t<n>` target suffix"},
        {target, R"({"node_id":"fx","param":"macro_129__t0","min":0,"max":1})",
         "slot wire macro_129__t0 has unknown host slot macro_129"},
        {target, R"({"node_id":"fx","param":"Macro_01__t0","min":0,"max":1})",
         "slot wire Macro_01__t0 has unknown host slot Macro_01"},
        {target, R"({"node_id":"fx","param":"macro_01__t256","min":0,"max":1})",
         "slot wire macro_01__t256 has non-numeric target 256"},
        {target, R"({"node_id":"fx","param":"macro_01__tx","min":0,"max":1})",
         "slot wire macro_01__tx has non-numeric target x"},
        {target, R"({"node_id":"fx","param":3,"min":0,"max":1})", "invalid type: integer `3`, expected a string"},
        {target, R"(["fx","macro_01__t0",0])", "invalid length 3, expected struct ParamTarget with 6 elements"},
        {target, "[]", "invalid length 0, expected struct ParamTarget with 6 elements"},
        {target, R"(["fx","macro_01__t0",0,1,["linear"],"",7])", "invalid length 7, expected fewer elements in array"},
        {target, R"("fx")", R"(invalid type: string "fx", expected struct ParamTarget)"},
    };
    run(cases);
}

TEST(TargetsRead, ParamTargetDefaultsAndForms) {
    // curve and arg are optional, giving linear and an empty string. The "label" key does not
    // belong to this record and is ignored.
    const ParamTarget t = read_ok<ParamTarget>(R"({"node_id":"fx","param":"macro_01__t0","min":200,"max":20000,"label":"x"})");
    EXPECT_EQ(t.node_id, SpecNodeId("fx"));
    EXPECT_EQ(t.param.to_wire_string(), "macro_01__t0");
    EXPECT_EQ(t.min, 200.0);
    EXPECT_EQ(t.max, 20000.0);
    EXPECT_EQ(t.curve, TargetCurve::linear());
    EXPECT_EQ(t.arg, "");
    // Four elements are enough for the array form, since the two fields after max have defaults.
    // Three are too few, as the error table shows.
    EXPECT_EQ(read_ok<ParamTarget>(R"(["fx","macro_01__t0",200,20000])"), t);
    EXPECT_EQ(read_ok<ParamTarget>(R"(["fx","macro_01__t0",200,20000,{"type":"linear"}])"), t);
    // Uses the last depth slot with the highest target index. The reader accepts a falling range,
    // and even a log curve from 10 to -1, so it checks the form of the record and not whether the
    // curve can be evaluated on that range.
    const ParamTarget falling = read_ok<ParamTarget>(R"(["fx","depth_64__t255",10,-1,["log"],"q"])");
    EXPECT_EQ(falling.param.to_wire_string(), "depth_64__t255");
    EXPECT_EQ(falling.curve, TargetCurve::log());
    EXPECT_EQ(falling.arg, "q");
}

// A curve is an object with a "type" key or an array that starts with the type name. Lengths in
// the array errors leave that name out: ["exp"] has length 0 and ["exp",4,5] length 2. An empty
// array has no name at all, so it reports the missing type instead of a length.
TEST(TargetsRead, CurveErrors) {
    const Case cases[] = {
        {curve_outcome, R"("log")", R"(invalid type: string "log", expected internally tagged enum TargetCurve)"},
        {curve_outcome, R"({"type":"Log"})", "unknown variant `Log`, expected one of `linear`, `log`, `exp`, `stages`"},
        {curve_outcome, R"({"type":"cubic"})", "unknown variant `cubic`, expected one of `linear`, `log`, `exp`, `stages`"},
        {curve_outcome, R"({"type":3})", "invalid type: integer `3`, expected variant identifier"},
        {curve_outcome, R"([1,4])", "invalid type: integer `1`, expected variant identifier"},
        {curve_outcome, R"({"tau":4})", "missing field `type`"},
        {curve_outcome, "{}", "missing field `type`"},
        {curve_outcome, "[]", "missing field `type`"},
        {curve_outcome, R"({"type":"exp"})", "missing field `tau`"},
        {curve_outcome, R"({"type":"exp","tau":"2"})", R"(invalid type: string "2", expected f64)"},
        {curve_outcome, R"(["exp"])", "invalid length 0, expected struct variant TargetCurve::Exp with 1 element"},
        {curve_outcome, R"(["exp",4,5])", "invalid length 2, expected 1 element in sequence"},
        {curve_outcome, R"(["linear",4])", "invalid length 1, expected 0 elements in sequence"},
        {curve_outcome, R"(["log",4,5])", "invalid length 2, expected 0 elements in sequence"},
        {curve_outcome, R"({"type":"stages"})", "missing field `points`"},
        {curve_outcome, R"({"type":"stages","points":null})", "invalid type: null, expected a sequence"},
        {curve_outcome, R"({"type":"stages","points":{}})", "invalid type: map, expected a sequence"},
        {curve_outcome, R"(["stages"])", "invalid length 0, expected struct variant TargetCurve::Stages with 1 element"},
        {curve_outcome, R"(["stages",[],[]])", "invalid length 2, expected 1 element in sequence"},
        // points: the first bad one is reported alone
        {curve_outcome, R"(["stages",[[0,0],[0.5]]])", "invalid length 1, expected struct CurvePoint with 3 elements"},
        {curve_outcome, R"(["stages",[[0,0,0,1]]])", "invalid length 4, expected 3 elements in sequence"},
        {curve_outcome, R"(["stages",[{"y":1}]])", "missing field `x`"},
        {curve_outcome, R"(["stages",[5]])", "invalid type: integer `5`, expected struct CurvePoint"},
        {curve_outcome, R"(["stages",[{"x":0,"y":1,"tension":null}]])", "invalid type: null, expected f64"},
    };
    run(cases);
}

// Object form ignores keys the curve does not use, such as tau on linear, while the array
// ["linear",4] is an error above. The keys may come in any order, so tau can precede type.
TEST(TargetsRead, CurveForms) {
    struct Form {
        std::string_view text;
        TargetCurve curve;
    };
    // Values are taken as written: a negative tau, an empty point list and points whose x runs
    // backwards from 1 to 0 are all accepted and not sorted. A point without tension gets 0.
    const Form forms[] = {
        {R"({"type":"linear","tau":4})", TargetCurve::linear()},
        {R"(["linear"])", TargetCurve::linear()},
        {R"({"type":"log","tau":3})", TargetCurve::log()},
        {R"({"tau":4,"type":"exp","extra":[1]})", TargetCurve::exp(4.0)},
        {R"(["exp",-4])", TargetCurve::exp(-4.0)},
        {R"({"type":"stages","points":[]})", TargetCurve::stages({})},
        {R"({"type":"stages","points":[[0,0],[1,1,0.5]]})", TargetCurve::stages({{0, 0, 0}, {1, 1, 0.5}})},
        {R"(["stages",[{"x":0,"y":0,"X":9},{"x":1,"y":1,"tension":-0.3}]])", TargetCurve::stages({{0, 0, 0}, {1, 1, -0.3}})},
        {R"({"type":"stages","points":[[1,0],[0,2]]})", TargetCurve::stages({{1, 0, 0}, {0, 2, 0}})},
    };
    for (const Form& f : forms) {
        const auto r = read_target_curve(value_of(f.text));
        // Must be an ASSERT, as the next line dereferences the result. The error text is evaluated
        // just on failure, so error() is not called on a good value.
        ASSERT_TRUE(r) << f.text << ": " << r.error().message();
        EXPECT_EQ(*r, f.curve) << f.text;
    }
}

// In a plan, label and targets are required and slot is optional. The array ["x"] reports length 2
// and not 1, because the number is the position of the missing targets. dsp_node must be a whole
// u32, so 2.0, -1 and "2" are each refused with a different text.
TEST(MacroPlanRead, Errors) {
    const auto plan = &outcome<MacroPlan>;
    const auto target = &outcome<MacroTarget>;
    const Case cases[] = {
        {plan, R"({"label":"x"})", "missing field `targets`"},
        {plan, R"({"targets":[]})", "missing field `label`"},
        {plan, R"({"label":"x","targets":null})", "invalid type: null, expected a sequence"},
        {plan, R"(["x"])", "invalid length 2, expected struct MacroPlan with 3 elements"},
        {plan, "[]", "invalid length 0, expected struct MacroPlan with 3 elements"},
        {plan, R"(["x",null,[],1])", "invalid length 4, expected fewer elements in array"},
        {plan, "5", "invalid type: integer `5`, expected struct MacroPlan"},
        // a list whose second element fails reports that element alone
        {plan, R"({"label":"x","targets":[["fx",2,"q",0,1],["fx",2]]})",
         "invalid length 2, expected struct MacroTarget with 6 elements"},
        {target, R"({"dsp_node":2,"min":0,"max":1})", "missing field `node_id`"},
        {target, R"({"node_id":"fx","min":0,"max":1})", "missing field `dsp_node`"},
        {target, R"({"node_id":"fx","dsp_node":2,"min":0,"max":1})", "missing field `arg`"},
        {target, R"({"node_id":"fx","dsp_node":2.0,"arg":"q","min":0,"max":1})",
         "invalid type: floating point `2.0`, expected u32"},
        {target, R"({"node_id":"fx","dsp_node":-1,"arg":"q","min":0,"max":1})", "invalid value: integer `-1`, expected u32"},
        {target, R"({"node_id":"fx","dsp_node":"2","arg":"q","min":0,"max":1})", R"(invalid type: string "2", expected u32)"},
        {target, R"({"node_id":"fx","dsp_node":2,"arg":"q","min":"0","max":1})", R"(invalid type: string "0", expected f64)"},
        {target, R"({"node_id":"fx","dsp_node":2,"arg":"q","min":0,"max":1,"curve":null})",
         "invalid type: null, expected internally tagged enum TargetCurve"},
        {target, R"({"node_id":"fx","dsp_node":2,"arg":"q","min":0,"max":1,"curve":"log"})",
         R"(invalid type: string "log", expected internally tagged enum TargetCurve)"},
        {target, R"(["fx",2,"q"])", "invalid length 3, expected struct MacroTarget with 6 elements"},
    };
    run(cases);
    // An unknown slot in a plan must fail with the same text as in a binding. Comparing the two
    // outcomes avoids spelling out the long list of names again.
    EXPECT_EQ(outcome<MacroPlan>(R"({"label":"x","slot":"macro_200","targets":[]})"),
              outcome<ControlBinding>(R"({"slot":"macro_200","targets":[]})"));
}

TEST(MacroPlanRead, Forms) {
    // With no slot, a null slot or the array form the result is the same plan with slot unset,
    // which leaves the choice of slot to the binding step.
    const MacroPlan none = read_ok<MacroPlan>(R"({"label":"Tone","targets":[],"extra":1})");
    EXPECT_EQ(none, (MacroPlan{"Tone", std::nullopt, {}}));
    EXPECT_EQ(read_ok<MacroPlan>(R"({"label":"Tone","slot":null,"targets":[]})"), none);
    EXPECT_EQ(read_ok<MacroPlan>(R"(["Tone",null,[]])"), none);
    const MacroPlan p = read_ok<MacroPlan>(
        R"({"label":"Tone","slot":"macro_01","targets":[{"node_id":"fx","dsp_node":2,"arg":"cutoff_hz",)"
        R"("min":800,"max":6000,"curve":{"type":"log"}}]})");
    ASSERT_EQ(p.targets.size(), 1u);
    EXPECT_EQ(p.slot, wire::HostSlot::from_exact_name("macro_01"));
    EXPECT_EQ(p.targets[0], (MacroTarget{SpecNodeId("fx"), node_graph::NodeId{2}, "cutoff_hz", 800.0, 6000.0,
                                         TargetCurve::log()}));
    // The same plan with arrays at each level: the target, its curve and the slot as a one-key
    // map. Equality with p shows that the two notations can be nested and mixed without changing
    // the result.
    EXPECT_EQ(read_ok<MacroPlan>(R"(["Tone",{"macro_01":null},[["fx",2,"cutoff_hz",800,6000,["log"]]]])"), p);
    // 4294967295 is the largest u32, so a node id at the limit must not wrap or be refused. The
    // range 10..1 keeps its order, and the five elements leave the curve at its linear default.
    const MacroTarget wide = read_ok<MacroTarget>(R"(["fx",4294967295,"q",10,1])");
    EXPECT_EQ(wide.dsp_node.value, 4294967295u);
    EXPECT_EQ(wide.curve, TargetCurve::linear());
    EXPECT_EQ(wide.min, 10.0);
}
