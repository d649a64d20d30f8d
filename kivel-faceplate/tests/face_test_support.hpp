/*
 * Turns queued actions into short texts and supplies the harness the item tests run in. Both queue
 * overloads call the single-action one for each face action and keep the queue's order, so a
 * failed comparison shows which step differs.
 */
#pragma once
// Shared by the face item tests: a headless harness and queued actions written as short texts,
// so a test compares a whole queue in one line.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "kivel/design/view_action.hpp"
#include "kivel/gui/harness.hpp"
#include "kivel/gui/test_support.hpp"

namespace kivel::faceplate::test {

inline gui::Harness harness(gui::Vec2 size = {400, 300}) { return gui::test::harness(size); }

inline std::string describe(const design::FaceAction& action) {
    namespace face = design::face;
    // The explicit return type lets the string literal and the built strings share one visitor.
    return std::visit(
        [](const auto& a) -> std::string {
            using T = std::decay_t<decltype(a)>;
            // The alternatives have different fields, so the choice is made at compile time and
            // just the matching branch is compiled. With {:g}, slot "cut" at 0.50 reads "set cut
            // 0.5", and values that agree to six significant digits read the same. Unlisted types
            // all become "other".
            if constexpr (std::is_same_v<T, face::BeginParamGesture>) return "begin " + a.slot;
            else if constexpr (std::is_same_v<T, face::SetParamNormalized>) return fmt::format("set {} {:g}", a.slot, a.value);
            else if constexpr (std::is_same_v<T, face::EndParamGesture>) return "end " + a.slot;
            else if constexpr (std::is_same_v<T, face::SetControlValue>)
                return fmt::format("control {}#{}.{} {:g}", a.node_id, a.dsp_node, a.arg, a.value);
            else if constexpr (std::is_same_v<T, face::SetSynthParam>) return fmt::format("synth {} {:g}", a.field, a.value);
            else if constexpr (std::is_same_v<T, face::SetNodeEnabled>)
                return fmt::format("enabled {}#{} {}", a.node_id, a.dsp_node, a.enabled);
            else if constexpr (std::is_same_v<T, face::SetContentPoints>)
                return fmt::format("content {} {} points", a.node_id, a.points.size());
            else return "other";
        },
        action);
}

inline std::vector<std::string> describe(const std::vector<design::ViewAction>& queue) {
    std::vector<std::string> out;
    for (const auto& a : queue) {
        // An action for the view still takes a place in the result, so sizes and positions match
        // the queue.
        if (const auto* f = std::get_if<design::FaceAction>(&a)) out.push_back(describe(*f));
        else out.push_back("view");
    }
    return out;
}

inline std::vector<std::string> describe(const std::vector<design::FaceAction>& actions) {
    std::vector<std::string> out;
    for (const auto& a : actions) out.push_back(describe(a));
    return out;
}

}  // namespace kivel::faceplate::test
