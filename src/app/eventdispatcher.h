#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace hurlix::app {

// Has the application made with Qt's own UNIX event dispatcher rather than GLib's, unless the
// environment says which: GLib's wakes its loop (a write to its eventfd) at every change of the
// sockets it watches and every posted event, some 20 system calls a conversation; nothing in the
// program needs a GLib main loop (no GTK dialogs, GMime needs none). Called before the
// application object is made; the choice is not passed on to the programs it starts.
class EventDispatcherChoice {
public:
    EventDispatcherChoice()
        : m_set(!qEnvironmentVariableIsSet("QT_NO_GLIB")) {
        if (m_set)
            qputenv("QT_NO_GLIB", "1");
    }
    // Once the application object exists.
    void made() const {
        if (m_set)
            qunsetenv("QT_NO_GLIB");
    }

private:
    bool m_set;
};

} // namespace hurlix::app
