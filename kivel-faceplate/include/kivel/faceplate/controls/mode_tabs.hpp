#pragma once
// The face's mode tabs (SOUND or CHAIN, ROUTING, MATRIX, GLOBAL) and the "×" that closes the
// routing detail. Both only append view actions: SelectMode (which also closes the routing
// detail for every mode but routing) and CloseRoutingDetail. Nothing reaches the plug-in.

#include <vector>

#include "kivel/design/primitive.hpp"
#include "kivel/design/view_action.hpp"
#include "kivel/gui/context.hpp"
#include "kivel/widgets/colors.hpp"

namespace kivel::faceplate {

struct ModeTabsState {
    bool effect = false;  // no synth configuration: the first tab reads "CHAIN"
    design::FaceMode current = design::FaceMode::sound;
};

// Always 266 × 32 points.
[[nodiscard]] gui::Vec2 mode_tabs_size();
// The caption of the tab with code `mode` (0 to 3).
[[nodiscard]] const char* mode_tab_caption(design::FaceMode mode, bool effect);

// Paints the tabs into `rect` (pixels); each senses clicks under `area`.with("modetab").with(i).
// An empty or non-finite rectangle draws and senses nothing.
void mode_tabs(const ModeTabsState& state, gui::GuiContext& context, gui::WidgetId area, const widgets::Theme& theme,
               gui::Rect rect, std::vector<design::ViewAction>& queue);

// Always 22 × 22 points.
[[nodiscard]] gui::Vec2 routing_dismiss_size();
// The close button of the routing detail, under `area`.with("routing-dismiss").
void routing_dismiss_button(gui::GuiContext& context, gui::WidgetId area, const widgets::Theme& theme, gui::Rect rect,
                            std::vector<design::ViewAction>& queue);

class ModeTabsItem final : public design::Primitive {
public:
    ModeTabsState state;

    ModeTabsItem() = default;
    explicit ModeTabsItem(ModeTabsState s) : state(s) {}

    [[nodiscard]] gui::Vec2 measure(const design::GuiArea& area, const design::Theme& theme) const override;
    void paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
               design::ActionQueue& actions) override;
};

// The routing detail's "×"; it captures nothing.
class RoutingDismissItem final : public design::Primitive {
public:
    [[nodiscard]] gui::Vec2 measure(const design::GuiArea& area, const design::Theme& theme) const override;
    void paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
               design::ActionQueue& actions) override;
};

}  // namespace kivel::faceplate
