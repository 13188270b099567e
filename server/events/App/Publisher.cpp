#include "App/Publisher.h"

namespace App {

template class Publisher<Event>;

} // namespace App
