// The parsed command: one command module's options struct with the handler
// that runs it. The type is erased so the parser needs to know no module;
// the tree is assembled above every module (app/command_tree.cpp).
#pragma once

#include <concepts>
#include <memory>
#include <type_traits>
#include <typeindex>
#include <utility>

#include "commands/command.h"

namespace tovi::cli {

namespace detail {
// Outside any class, so the unqualified call finds the struct's own run()
// by argument-dependent lookup: a struct without one does not compile.
template <class Options>
int runByLookup(const Options& options, commands::Context& ctx) {
  return run(options, ctx);
}
}  // namespace detail

class CommandValue {
 public:
  // Runs by the run(const Options&, Context&) beside the struct.
  template <class Options>
    requires(!std::same_as<std::remove_cvref_t<Options>, CommandValue>)
  CommandValue(Options options)
      : held_(std::make_shared<const Held<Options>>(std::move(options))) {}

  int run(commands::Context& ctx) const { return held_->runWith(ctx); }

  std::type_index type() const { return held_->type(); }

  // The options when they are an Options; nullptr otherwise.
  template <class Options>
  const Options* as() const {
    const auto* held = dynamic_cast<const Held<Options>*>(held_.get());
    return held ? &held->options : nullptr;
  }

  // Same struct, same members; the handler is not compared.
  bool operator==(const CommandValue& other) const { return held_->equals(*other.held_); }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual int runWith(commands::Context& ctx) const = 0;
    virtual std::type_index type() const = 0;
    virtual bool equals(const Concept& other) const = 0;
  };

  template <class Options>
  struct Held final : Concept {
    explicit Held(Options o) : options(std::move(o)) {}
    int runWith(commands::Context& ctx) const override {
      return detail::runByLookup(options, ctx);
    }
    std::type_index type() const override { return typeid(Options); }
    bool equals(const Concept& other) const override {
      const auto* same = dynamic_cast<const Held*>(&other);
      return same && same->options == options;
    }
    Options options;
  };

  std::shared_ptr<const Concept> held_;
};

}  // namespace tovi::cli
