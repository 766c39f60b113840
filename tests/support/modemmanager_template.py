'''A ModemManager look-alike for python3-dbusmock, shaped like the real daemon.

GetManagedObjects on /org/freedesktop/ModemManager1 holds Modem objects only;
SIMs are objects of their own under .../SIM/N, read with Properties.GetAll.
Every property a modem of ModemManager 1.20 exports is there, with the daemon's
defaults where a test gives none. Tests describe modems as JSON (types come from
the table below), through the "modems" parameter or the Mock methods AddModem,
RemoveModem and SetModemProperties, which emit InterfacesAdded, InterfacesRemoved
and PropertiesChanged as the daemon does.

A modem description: {"index": N (optional), "Modem": {...}, "Modem3gpp": {...}
(omit for a modem without 3GPP), "Signal": {"Lte": {"rssi": -70.0}, ...} (omit
for a modem without the Signal interface), "Sim": {...} (omit for none: Sim "/"),
"SimSlots": [{...}, null, ...] (a SIM object per slot, null for an empty slot; the
modem's Sim is then the slot of its PrimarySimSlot, 1 unless given), "CellInfo":
[{"cell-type": 5, "serving": true, "ci": "1A2D001", ...}, ...] (what GetCellInfo
returns; omit and the modem refuses it as unsupported), "CellInfoDelay": seconds
(the answer that late, and the mock that busy), "Bearers": [{"Interface": "wwan0",
"Connected": true, "Stats": {"rx-bytes": 1, ...}}, ...], "Location": {"3gpp":
"262,01,5B8E,1A2D001,5B8E"} (the Location interface; GetLocation gives that)}.
SetCellInfo changes what GetCellInfo returns.

A daemon too busy to list its modems: the Mock method SetObjectsFailures makes that
many next GetManagedObjects calls fail.
'''

import json
import time

import dbus

from dbusmock import MOCK_IFACE, OBJECT_MANAGER_IFACE, mockobject

SYSTEM_BUS = True
BUS_NAME = 'org.freedesktop.ModemManager1'
MAIN_OBJ = '/org/freedesktop/ModemManager1'
MAIN_IFACE = 'org.freedesktop.ModemManager1'

MODEM_IFACE = 'org.freedesktop.ModemManager1.Modem'
IFACES = {
    'Modem': MODEM_IFACE,
    'Modem3gpp': MODEM_IFACE + '.Modem3gpp',
    'Signal': MODEM_IFACE + '.Signal',
    'Sim': 'org.freedesktop.ModemManager1.Sim',
    'Bearer': 'org.freedesktop.ModemManager1.Bearer',
}
BEARER_PREFIX = MAIN_OBJ + '/Bearer/'

MODEM_PREFIX = MAIN_OBJ + '/Modem/'
SIM_PREFIX = MAIN_OBJ + '/SIM/'

# Property -> (D-Bus signature, default), per interface.
PROPERTIES = {
    'Modem': {
        'Sim': ('o', '/'), 'SimSlots': ('ao', []), 'PrimarySimSlot': ('u', 0),
        'Bearers': ('ao', []), 'SupportedCapabilities': ('au', [4]),
        'CurrentCapabilities': ('u', 4), 'MaxBearers': ('u', 1), 'MaxActiveBearers': ('u', 1),
        'MaxActiveMultiplexedBearers': ('u', 1),
        'Manufacturer': ('s', ''), 'Model': ('s', ''), 'Revision': ('s', ''),
        'CarrierConfiguration': ('s', ''), 'CarrierConfigurationRevision': ('s', ''),
        'HardwareRevision': ('s', ''), 'DeviceIdentifier': ('s', ''), 'Device': ('s', ''),
        'Drivers': ('as', []), 'Plugin': ('s', ''), 'PrimaryPort': ('s', ''),
        'Ports': ('a(su)', []), 'EquipmentIdentifier': ('s', ''),
        'UnlockRequired': ('u', 1), 'UnlockRetries': ('a{uu}', {}),
        'State': ('i', 3), 'StateFailedReason': ('u', 0), 'AccessTechnologies': ('u', 0),
        'SignalQuality': ('(ub)', [0, False]), 'OwnNumbers': ('as', []), 'PowerState': ('u', 3),
        'SupportedModes': ('a(uu)', []), 'CurrentModes': ('(uu)', [0, 0]),
        'SupportedBands': ('au', []), 'CurrentBands': ('au', []), 'SupportedIpFamilies': ('u', 7),
    },
    'Modem3gpp': {
        'Imei': ('s', ''), 'RegistrationState': ('u', 4), 'OperatorCode': ('s', ''),
        'OperatorName': ('s', ''), 'EnabledFacilityLocks': ('u', 0), 'SubscriptionState': ('u', 0),
        'EpsUeModeOperation': ('u', 0), 'Pco': ('a(ubay)', []), 'InitialEpsBearer': ('o', '/'),
        'InitialEpsBearerSettings': ('a{sv}', {}), 'PacketServiceState': ('u', 0),
        'Nr5gRegistrationSettings': ('a{sv}', {}),
    },
    'Signal': {
        'Rate': ('u', 0), 'RssiThreshold': ('u', 0), 'ErrorRateThreshold': ('b', False),
        'Cdma': ('a{sv}', {}), 'Evdo': ('a{sv}', {}), 'Gsm': ('a{sv}', {}), 'Umts': ('a{sv}', {}),
        'Lte': ('a{sv}', {}), 'Nr5g': ('a{sv}', {}),
    },
    'Sim': {
        'Active': ('b', True), 'SimIdentifier': ('s', ''), 'Imsi': ('s', ''), 'Eid': ('s', ''),
        'OperatorIdentifier': ('s', ''), 'OperatorName': ('s', ''), 'EmergencyNumbers': ('as', []),
        'PreferredNetworks': ('a(su)', []), 'SimType': ('u', 1), 'EsimStatus': ('u', 0),
        'Removability': ('u', 1), 'Gid1': ('ay', []), 'Gid2': ('ay', []),
    },
    'Bearer': {
        'Interface': ('s', ''), 'Connected': ('b', False), 'Suspended': ('b', False),
        'Multiplexed': ('b', False), 'ConnectionError': ('(ss)', ['', '']),
        'Ip4Config': ('a{sv}', {}), 'Ip6Config': ('a{sv}', {}), 'Stats': ('a{sv}', {}),
        'ReloadStatsSupported': ('b', False), 'IpTimeout': ('u', 0), 'BearerType': ('u', 1),
        'ProfileId': ('i', -1), 'Properties': ('a{sv}', {}),
    },
}
# The types of GetCellInfo's keys and of a bearer's Stats, as the daemon sends them.
CELL_KEYS = {
    'cell-type': 'u', 'serving': 'b', 'operator-id': 's', 'lac': 's', 'tac': 's', 'ci': 's',
    'physical-ci': 's', 'nid': 's', 'sid': 's', 'base-station-id': 's', 'ref-pn': 's',
    'pilot-strength': 'u', 'timing-advance': 'u', 'arfcn': 'u', 'rx-level': 'u',
    'frequency-fdd-ul': 'u', 'frequency-fdd-dl': 'u', 'frequency-tdd': 'u', 'uarfcn': 'u',
    'psc': 'u', 'rscp': 'd', 'ecio': 'd', 'path-loss': 'u', 'cell-parameter-id': 'u',
    'earfcn': 'u', 'rsrp': 'd', 'rsrq': 'd', 'sinr': 'd', 'nrarfcn': 'u', 'bandwidth': 'u',
}
STATS_KEYS = {
    'rx-bytes': 't', 'tx-bytes': 't', 'duration': 'u', 'attempts': 'u', 'failed-attempts': 'u',
    'total-rx-bytes': 't', 'total-tx-bytes': 't', 'total-duration': 'u', 'start-date': 't',
    'uplink-speed': 't', 'downlink-speed': 't',
}
# Present only where the description gives them: Physdev exists from 1.22 on.
OPTIONAL = {'Modem': {'Physdev': 's'}}


def _split(signature):
    '''The complete types of a signature, in order.'''
    out, i = [], 0
    while i < len(signature):
        j = i
        while signature[j] == 'a':
            j += 1
        if signature[j] in '({':
            close = {'(': ')', '{': '}'}[signature[j]]
            depth = 0
            while True:
                if signature[j] in '({':
                    depth += 1
                elif signature[j] in ')}':
                    depth -= 1
                    if depth == 0 and signature[j] == close:
                        break
                j += 1
        out.append(signature[i:j + 1])
        i = j + 1
    return out


def typed(signature, value):
    '''A JSON value as the D-Bus type of `signature`.'''
    simple = {'s': dbus.String, 'o': dbus.ObjectPath, 'u': dbus.UInt32, 'i': dbus.Int32,
              'b': dbus.Boolean, 'd': dbus.Double, 'y': dbus.Byte, 't': dbus.UInt64}
    if signature in simple:
        return simple[signature](value)
    if signature == 'v':
        # Only the Signal values and empty settings use a{sv} here: numbers are doubles.
        if isinstance(value, bool):
            return dbus.Boolean(value, variant_level=1)
        if isinstance(value, (int, float)):
            return dbus.Double(value, variant_level=1)
        return dbus.String(value, variant_level=1)
    if signature.startswith('a{'):
        key, val = _split(signature[2:-1])
        return dbus.Dictionary({typed(key, k): typed(val, v) for k, v in value.items()},
                               signature=key + val)
    if signature.startswith('a'):
        inner = signature[1:]
        return dbus.Array([typed(inner, v) for v in value], signature=inner)
    if signature.startswith('('):
        parts = _split(signature[1:-1])
        return dbus.Struct([typed(t, v) for t, v in zip(parts, value)], signature=signature[1:-1])
    raise ValueError('unsupported signature ' + signature)


def _signature(short, name):
    if name in PROPERTIES[short]:
        return PROPERTIES[short][name][0]
    if name in OPTIONAL.get(short, {}):
        return OPTIONAL[short][name]
    raise dbus.exceptions.DBusException(f'no property {short}.{name}',
                                        name='org.freedesktop.DBus.Error.InvalidArgs')


def _properties(short, given):
    props = {name: typed(sig, default) for name, (sig, default) in PROPERTIES[short].items()}
    for name, value in (given or {}).items():
        props[name] = typed(_signature(short, name), value)
    return dbus.Dictionary(props, signature='sv')


def _typed_dict(keys, value):
    return dbus.Dictionary({k: typed(keys.get(k, 'd'), v) for k, v in value.items()}, signature='sv')


def _typed_with_variant_level(signature, value):
    v = typed(signature, value)
    return type(v)(v, variant_level=1)


def _cells(cells):
    return dbus.Array([dbus.Dictionary({k: _typed_with_variant_level(CELL_KEYS.get(k, 'd'), v)
                                        for k, v in cell.items()}, signature='sv')
                       for cell in cells], signature='a{sv}')


def _add_modem(mock, description):
    if 'index' in description:
        index = int(description['index'])
    else:
        index = mock.next_index
    mock.next_index = max(mock.next_index, index + 1)
    path = MODEM_PREFIX + str(index)
    modem = dict(description.get('Modem', {}))
    if 'Sim' in description:
        sim_path = SIM_PREFIX + str(index)
        mock.AddObject(sim_path, IFACES['Sim'], _properties('Sim', description['Sim']), [])
        modem['Sim'] = sim_path
    if 'SimSlots' in description:
        slots = []
        for n, sim in enumerate(description['SimSlots']):
            if sim is None:
                slots.append('/')
                continue
            sim_path = SIM_PREFIX + f'{index}{n + 1:02d}'
            mock.AddObject(sim_path, IFACES['Sim'], _properties('Sim', sim), [])
            slots.append(sim_path)
        modem['SimSlots'] = slots
        modem.setdefault('PrimarySimSlot', 1)
        primary = int(modem['PrimarySimSlot'])
        if 1 <= primary <= len(slots):
            modem['Sim'] = slots[primary - 1]
    if 'Bearers' in description:
        bearers = []
        for n, bearer in enumerate(description['Bearers']):
            bearer_path = BEARER_PREFIX + f'{index}{n:02d}'
            given = dict(bearer)
            stats = given.pop('Stats', {})
            props = _properties('Bearer', given)
            props['Stats'] = _typed_dict(STATS_KEYS, stats)
            mock.AddObject(bearer_path, IFACES['Bearer'], props, [])
            bearers.append(bearer_path)
        modem['Bearers'] = bearers
    mock.AddObject(path, MODEM_IFACE, _properties('Modem', modem), [
        ('GetCellInfo', '', 'aa{sv}',
         'if self.cell_info_delay:\n'
         '    time.sleep(self.cell_info_delay)\n'
         'if self.cell_info is None:\n'
         '    raise dbus.exceptions.DBusException("Cannot get cell info: not supported", '
         'name="org.freedesktop.ModemManager1.Error.Core.Unsupported")\n'
         'ret = self.cell_info'),
    ])
    obj = mockobject.objects[path]
    obj.cell_info = _cells(description['CellInfo']) if 'CellInfo' in description else None
    obj.cell_info_delay = float(description.get('CellInfoDelay', 0))
    for short in ('Modem3gpp', 'Signal'):
        if short in description:
            obj.props[IFACES[short]] = _properties(short, description[short])
    if 'Location' in description:
        # {"3gpp": "MCC,MNC,LAC,CI,TAC"}: what GetLocation gives (the property stays
        # empty, as the daemon's does until somebody asks it to signal locations).
        iface = MODEM_IFACE + '.Location'
        given = description['Location']
        obj.location = dbus.Dictionary({dbus.UInt32(1): dbus.String(given['3gpp'], variant_level=1)}
                                       if '3gpp' in given else {}, signature='uv')
        obj.props[iface] = dbus.Dictionary({
            'Capabilities': dbus.UInt32(1), 'SupportedAssistanceData': dbus.UInt32(0),
            'Enabled': dbus.UInt32(1), 'SignalsLocation': dbus.Boolean(False),
            'Location': dbus.Dictionary({}, signature='uv'), 'SuplServer': dbus.String(''),
            'AssistanceDataServers': dbus.Array([], signature='s'), 'GpsRefreshRate': dbus.UInt32(30)},
            signature='sv')
        obj.AddMethods(iface, [('GetLocation', '', 'a{uv}', 'ret = self.location')])
    obj.description = dict(description, index=index)
    _hold_port(obj)
    mock.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}',
                    [dbus.ObjectPath(path), obj.props])
    return path


def load(mock, parameters):
    mock.next_index = 0
    mock.objects_failures = 0
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({'Version': dbus.String('1.20.4')}, signature='sv'))
    mock.AddMethods(MAIN_IFACE, [
        ('ScanDevices', '', '', ''),
        ('SetLogging', 's', '', ''),
        ('ReportKernelEvent', 'a{sv}', '', ''),
    ])
    for description in parameters.get('modems', []):
        _add_modem(mock, description)


@dbus.service.method(OBJECT_MANAGER_IFACE, in_signature='', out_signature='a{oa{sa{sv}}}')
def GetManagedObjects(self):
    if self.objects_failures > 0:
        self.objects_failures -= 1
        raise dbus.exceptions.DBusException(getattr(self, 'objects_failure_message', 'busy probing'),
                                            name='org.freedesktop.ModemManager1.Error.Core.Retry')
    return dbus.Dictionary({dbus.ObjectPath(p): o.props for p, o in mockobject.objects.items()
                            if p.startswith(MODEM_PREFIX)}, signature='oa{sa{sv}}')


@dbus.service.method(MOCK_IFACE, in_signature='u', out_signature='')
def SetObjectsFailures(self, count):
    '''The next `count` GetManagedObjects calls fail.'''
    self.objects_failures = int(count)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def SetObjectsFailureMessage(self, message):
    '''What the failing GetManagedObjects calls say.'''
    self.objects_failure_message = str(message)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='o')
def AddModem(self, description):
    '''Adds a modem (and its SIM) from a JSON description; returns its path.'''
    return _add_modem(self, json.loads(description))


@dbus.service.method(MOCK_IFACE, in_signature='o', out_signature='')
def RemoveModem(self, path):
    '''Removes a modem and its SIM.'''
    obj = mockobject.objects[path]
    ifaces = dbus.Array(list(obj.props.keys()), signature='s')
    owned = [obj.props[MODEM_IFACE]['Sim']] + list(obj.props[MODEM_IFACE]['SimSlots']) + \
        list(obj.props[MODEM_IFACE]['Bearers'])
    self.RemoveObject(path)
    for other in set(owned):
        if other != '/' and other in mockobject.objects:
            self.RemoveObject(other)
    self.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesRemoved', 'oas', [dbus.ObjectPath(path), ifaces])


@dbus.service.method(MOCK_IFACE, in_signature='os', out_signature='')
def SetCellInfo(self, path, cells):
    '''What GetCellInfo of the modem at `path` returns from now on (JSON list).'''
    mockobject.objects[path].cell_info = _cells(json.loads(cells))


@dbus.service.method(MOCK_IFACE, in_signature='oss', out_signature='')
def SetModemProperties(self, path, short, changes):
    '''Changes properties of one interface ("Modem", "Modem3gpp", "Signal", "Sim") of
    the object at `path` and emits PropertiesChanged from it, struct values included
    (dbusmock's UpdateProperties cannot send those).'''
    obj = mockobject.objects[path]
    iface = IFACES[short]
    changed = {}
    for name, value in json.loads(changes).items():
        changed[name] = typed(_signature(short, name), value)
        obj.props.setdefault(iface, {})[name] = changed[name]
    obj.EmitSignal('org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{sv}as',
                   [iface, dbus.Dictionary(changed, signature='sv'), dbus.Array([], signature='s')])


@dbus.service.method(MOCK_IFACE, in_signature='oiu', out_signature='')
def SetModemState(self, path, state, reason):
    '''Moves the modem at `path` to `state` as the daemon does: StateChanged (old,
    new, reason), then PropertiesChanged of State.'''
    obj = mockobject.objects[path]
    old = int(obj.props[MODEM_IFACE]['State'])
    obj.props[MODEM_IFACE]['State'] = dbus.Int32(state)
    obj.EmitSignal(MODEM_IFACE, 'StateChanged', 'iiu', [dbus.Int32(old), dbus.Int32(state), dbus.UInt32(reason)])
    obj.EmitSignal('org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{sv}as',
                   [MODEM_IFACE, dbus.Dictionary({'State': dbus.Int32(state)}, signature='sv'),
                    dbus.Array([], signature='s')])


# InhibitDevice, as the daemon does it: the modem with that Device goes away (its
# held port is let go) until the caller asks for it back or its bus connection ends.
# A description's "HoldPort": a device node the modem holds open exclusively
# (TIOCEXCL) while it is there, as the daemon holds its ports.

def _hold_port(obj):
    node = obj.description.get('HoldPort')
    if not node:
        return
    import fcntl
    import os
    import termios
    obj.held_fd = os.open(node, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    fcntl.ioctl(obj.held_fd, termios.TIOCEXCL)


def _let_go(obj):
    fd = getattr(obj, 'held_fd', None)
    if fd is not None:
        import fcntl
        import os
        import termios
        fcntl.ioctl(fd, termios.TIOCNXCL)
        os.close(fd)
        obj.held_fd = None


def _uninhibit(self, uid):
    for description in self.inhibited.pop(uid, []):
        _add_modem(self, description)


@dbus.service.method(MAIN_IFACE, in_signature='sb', out_signature='', sender_keyword='sender')
def InhibitDevice(self, uid, inhibit, sender=None):
    if not hasattr(self, 'inhibited'):
        self.inhibited = {}
    uid = str(uid)
    if not inhibit:
        if uid not in self.inhibited:
            raise dbus.exceptions.DBusException('Device is not inhibited',
                                                name='org.freedesktop.ModemManager1.Error.Core.InvalidArgs')
        _uninhibit(self, uid)
        return
    found = [p for p, o in mockobject.objects.items()
             if p.startswith(MODEM_PREFIX) and str(o.props[MODEM_IFACE].get('Device', '')) == uid]
    if not found or uid in self.inhibited:
        raise dbus.exceptions.DBusException('No such device to inhibit',
                                            name='org.freedesktop.ModemManager1.Error.Core.NotFound')
    self.inhibited[uid] = []
    for path in found:
        obj = mockobject.objects[path]
        self.inhibited[uid].append(obj.description)
        _let_go(obj)
        self.RemoveModem(path)
    if sender:
        def gone(owner, uid=uid):
            if not owner and uid in self.inhibited:
                _uninhibit(self, uid)
        self.connection.watch_name_owner(sender, gone)
