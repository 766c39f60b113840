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
for a modem without the Signal interface), "Sim": {...} (omit for none: Sim "/")}.

A daemon too busy to list its modems: the Mock method SetObjectsFailures makes that
many next GetManagedObjects calls fail.
'''

import json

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
}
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
    mock.AddObject(path, MODEM_IFACE, _properties('Modem', modem), [])
    obj = mockobject.objects[path]
    for short in ('Modem3gpp', 'Signal'):
        if short in description:
            obj.props[IFACES[short]] = _properties(short, description[short])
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
        ('InhibitDevice', 'sb', '', ''),
    ])
    for description in parameters.get('modems', []):
        _add_modem(mock, description)


@dbus.service.method(OBJECT_MANAGER_IFACE, in_signature='', out_signature='a{oa{sa{sv}}}')
def GetManagedObjects(self):
    if self.objects_failures > 0:
        self.objects_failures -= 1
        raise dbus.exceptions.DBusException('busy probing', name='org.freedesktop.ModemManager1.Error.Core.Retry')
    return dbus.Dictionary({dbus.ObjectPath(p): o.props for p, o in mockobject.objects.items()
                            if p.startswith(MODEM_PREFIX)}, signature='oa{sa{sv}}')


@dbus.service.method(MOCK_IFACE, in_signature='u', out_signature='')
def SetObjectsFailures(self, count):
    '''The next `count` GetManagedObjects calls fail.'''
    self.objects_failures = int(count)


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='o')
def AddModem(self, description):
    '''Adds a modem (and its SIM) from a JSON description; returns its path.'''
    return _add_modem(self, json.loads(description))


@dbus.service.method(MOCK_IFACE, in_signature='o', out_signature='')
def RemoveModem(self, path):
    '''Removes a modem and its SIM.'''
    obj = mockobject.objects[path]
    ifaces = dbus.Array(list(obj.props.keys()), signature='s')
    sim = obj.props[MODEM_IFACE]['Sim']
    self.RemoveObject(path)
    if sim != '/' and sim in mockobject.objects:
        self.RemoveObject(sim)
    self.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesRemoved', 'oas', [dbus.ObjectPath(path), ifaces])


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
