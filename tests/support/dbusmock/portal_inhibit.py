'''python3-dbusmock template: the desktop portal's Inhibit interface (xdg-desktop-portal)

Inhibit(window, flags, options) answers with the handle of a Request object, as the portal
does, and the inhibition lasts until that Request is closed or until its caller's connection
to the bus goes (the portal drops what a client that left held). Either end is written to the
mock's call log: "Request.Close" with the handle, or "CallerLeft" with the caller's unique name.

Parameters: "answer" is "grant" (the default), "refuse" (an org.freedesktop.portal.Error.
NotAllowed error) or "silent" (no answer ever comes).

ListInhibitions() on the mock interface gives the inhibitions held now, as
(handle, caller's unique name, flags, reason).
'''

import time

import dbus
from gi.repository import GLib

from dbusmock import MOCK_IFACE

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Inhibit'
SYSTEM_BUS = False
REQUEST_IFACE = 'org.freedesktop.portal.Request'


def load(mock, parameters):
    mock.answer = parameters.get('answer', 'grant')
    mock.inhibitions = {}  # handle -> (sender, flags, reason)
    mock.watches = {}  # sender -> the watch on its name
    mock.requests = 0
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({'version': dbus.UInt32(3)}, signature='sv'))


def _log(mock, name, args):
    mock.call_log.append((int(time.time()), name, args))
    mock.log(f'{name} {args}')


def _end(mock, handle):
    if mock.inhibitions.pop(handle, None) is not None:
        # Off the bus once the call that ended it has been answered.
        GLib.idle_add(lambda: mock.RemoveObject(handle) and False)


def _caller_gone(mock, sender, owner):
    if owner:
        return
    _log(mock, 'CallerLeft', [sender])
    for handle, held in list(mock.inhibitions.items()):
        if held[0] == sender:
            _end(mock, handle)
    mock.watches.pop(sender).cancel()


@dbus.service.method(MAIN_IFACE, in_signature='sua{sv}', out_signature='o',
                     sender_keyword='sender', async_callbacks=('reply', 'error'))
def Inhibit(self, window, flags, options, sender=None, reply=None, error=None):
    # pylint: disable=unused-argument
    if self.answer == 'refuse':
        error(dbus.exceptions.DBusException('inhibiting is not allowed here',
                                            name='org.freedesktop.portal.Error.NotAllowed'))
        return
    if self.answer == 'silent':
        return
    self.requests += 1
    handle = f'{MAIN_OBJ}/request/{sender[1:].replace(".", "_")}/dd{self.requests}'
    self.inhibitions[handle] = (str(sender), int(flags), str(options.get('reason', '')))

    def close(_request):
        _log(self, 'Request.Close', [dbus.ObjectPath(handle)])
        _end(self, handle)

    self.AddObject(handle, REQUEST_IFACE, {}, [('Close', '', '', close)])
    if sender not in self.watches:
        bus = self.bus_name.get_bus()
        self.watches[sender] = bus.watch_name_owner(
            sender, lambda owner: _caller_gone(self, sender, owner))
    reply(dbus.ObjectPath(handle))


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(osus)')
def ListInhibitions(self):
    return [(dbus.ObjectPath(handle), sender, dbus.UInt32(flags), reason)
            for handle, (sender, flags, reason) in sorted(self.inhibitions.items())]
