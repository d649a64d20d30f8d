#pragma once
// Every AI tool is an object behind `Tool`: it describes itself, runs on a call's JSON arguments
// and says which kind of instance it fits. A `ToolRegistry` holds one instance's tools for one
// request, keyed by name, and lists their definitions sorted by name bytes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivel/json/value.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::frontier_builder {

struct ToolDefinition {
  std::string name;
  std::string description;
  json::Value input_schema;
  friend bool operator==(const ToolDefinition&, const ToolDefinition&) = default;
};

enum class ToolScope : std::uint8_t { any, synth, effect };
// "any", "synth", "effect".
[[nodiscard]] std::string_view scope_word(ToolScope scope) noexcept;

// A text result (normally compact JSON), an error text for the model, or a whole proposed spec.
struct ToolOutcome {
  enum class Kind : std::uint8_t { ok, err, proposed };
  Kind kind = Kind::ok;
  std::string text;
  std::optional<spec::KivelSpec> proposal;

  static ToolOutcome ok(std::string text) { return ToolOutcome{Kind::ok, std::move(text), std::nullopt}; }
  static ToolOutcome err(std::string text) { return ToolOutcome{Kind::err, std::move(text), std::nullopt}; }
  static ToolOutcome proposed(spec::KivelSpec s) { return ToolOutcome{Kind::proposed, {}, std::move(s)}; }
};

class Tool {
public:
  virtual ~Tool() = default;
  [[nodiscard]] virtual ToolDefinition definition() const = 0;
  // Bad or missing arguments come back as an error outcome, never as an exception.
  [[nodiscard]] virtual ToolOutcome call(const json::Value& arguments) = 0;
  // The same on arguments the caller hands over (the bridge's parsed request), so that a tool
  // reading its input record from them takes their texts without a copy. Unless a tool says
  // otherwise they are read in place.
  [[nodiscard]] virtual ToolOutcome call(json::Value&& arguments) { return call(std::as_const(arguments)); }
  [[nodiscard]] virtual ToolScope scope() const { return ToolScope::any; }
};

class ToolRegistry {
public:
  // Keyed by the definition's name; a tool of the same name is replaced (and dropped) at once.
  void add(std::unique_ptr<Tool> tool);
  // The tool under exactly this name (bytes compared), or null.
  [[nodiscard]] Tool* get(std::string_view name) const;
  // Every tool's definition, asked afresh, sorted ascending by the name's unsigned bytes.
  [[nodiscard]] std::vector<ToolDefinition> definitions() const;
  [[nodiscard]] std::size_t size() const noexcept { return tools_.size(); }

private:
  std::map<std::string, std::unique_ptr<Tool>, std::less<>> tools_;
};

// A running instance's output tap, as the probe tools read it.
class LiveTap {
public:
  virtual ~LiveTap() = default;
  // The newest output samples (mono), at most `max_samples`, oldest first.
  [[nodiscard]] virtual std::vector<float> latest_samples(std::size_t max_samples) const = 0;
  [[nodiscard]] virtual float sample_rate() const = 0;
  [[nodiscard]] virtual std::string label() const = 0;
  // False while the host keeps the instance deactivated: its output stands still.
  [[nodiscard]] virtual bool active() const { return true; }
};

// What a tool that needs the instance's audio answers while it is deactivated.
inline constexpr const char* kInstanceNotActive = "instance is not active";

// What the builder tools know of the running instance.
struct InstanceContext {
  std::optional<std::string> instance_id;
  std::shared_ptr<LiveTap> tap;
  // A fresh copy of the live spec on every call; empty for an entry without a session.
  std::function<spec::KivelSpec()> live_spec;
};

}  // namespace kivel::frontier_builder
