/*
 * Hands each call on to the ProcessImpl made in the constructor, converting only an appended
 * argument to UTF-16 on the way; the destructor is defined here because deleting through
 * unique_ptr needs the complete ProcessImpl, which the header only declares.
 */
#include "System/Process.h"

#include "System/Private/ProcessImpl.h"
#include "Xtl/StringCast.h"

namespace System {

Process::Process(const std::u16string& commandLine) : m_impl(std::make_unique<Private::ProcessImpl>(commandLine)) {}

Process::~Process() = default;

Process& Process::operator<<(const Lang::String& argument)
{
    m_impl->append(Xtl::string_cast<std::u16string>(argument));
    return *this;
}

std::u16string Process::getCommandLine() const
{
    return m_impl->getCommandLine();
}

void Process::execute()
{
    m_impl->execute();
}

void Process::execute(App::Logger& logger)
{
    m_impl->execute(logger);
}

DWORD Process::wait()
{
    return m_impl->wait();
}

DWORD Process::getResult()
{
    return m_impl->getResult();
}

bool Process::terminate()
{
    return m_impl->terminate();
}

} // namespace System
