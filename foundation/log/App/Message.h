// A log message: its level, where it comes from, its category and its text. Counted through
// Rc::IRefCount; made as Rc::Heap<App::Message>::create(level, source, category, text).
#pragma once

#include "App/Logger.h"
#include "Lang/String.h"
#include "Mem/RefCount.h"

#include <utility>

namespace App {

class Message : public Rc::IRefCount {
public:
    Message() = default;
    Message(Logger::Level level, Lang::String source, Lang::String category, Lang::String text)
        : level(level), source(std::move(source)), category(std::move(category)), text(std::move(text))
    {}

    Logger::Level level = Logger::Info;
    Lang::String source;
    Lang::String category;
    Lang::String text;
};

} // namespace App
