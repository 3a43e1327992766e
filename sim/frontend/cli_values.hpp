// Options whose text is parsed into a value by one of run.hpp's parsers.
// A parser throws UsageError on bad text; CLI11 then reports
// "--name: message", which main prints as one line with status 2.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "frontend/run.hpp"

namespace varnok::frontend {

template <typename T, typename Parse>
CLI::Option* add_value(CLI::App& app, const std::string& name, T& target, Parse parse, const std::string& help) {
  return app.add_option_function<std::string>(
      name,
      [&target, parse, name](const std::string& text) {
        try {
          target = parse(text);
        } catch (const UsageError& e) {
          throw CLI::ValidationError(name, e.what());
        }
      },
      help);
}

// As add_value, for an option that may be given several times (one value each).
template <typename T, typename Parse>
CLI::Option* add_list(CLI::App& app, const std::string& name, std::vector<T>& target, Parse parse,
                      const std::string& help) {
  return app
      .add_option_function<std::vector<std::string>>(
          name,
          [&target, parse, name](const std::vector<std::string>& texts) {
            for (const std::string& text : texts) {
              try {
                target.push_back(parse(text));
              } catch (const UsageError& e) {
                throw CLI::ValidationError(name, e.what());
              }
            }
          },
          help)
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

}  // namespace varnok::frontend
