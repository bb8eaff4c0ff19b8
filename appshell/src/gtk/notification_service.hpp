#pragma once
// Notifications through org.freedesktop.Notifications on the session bus, with GIO alone: the GTK
// backend's, and the headless backend's, so that the tests reach a real service.

#include "appshell/backend.hpp"

namespace appshell::gtk {

// Sends with the product name as the application name and the desktop entry as the
// "desktop-entry" hint. Texts that are not UTF-8 are sent with their bad bytes replaced. The body is
// plain text: to a service that reads markup in it ("body-markup" among its capabilities, asked
// once per connection, or a service that does not answer that question) it goes escaped, so that
// it shows exactly as given.
backend::NotifyFn session_notification_service(backend::NotificationServiceSettings settings);

}  // namespace appshell::gtk
