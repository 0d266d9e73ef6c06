#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
# kolm-eventd through python3-zeep on ONVIF's own WSDLs, as VMSs built on it
# talk to a device: the device calls mapped to their types, HTTP Digest
# (requests' digest auth) on SOAP, and a gone subscription's fault mapped to
# the fault its WSDL declares. The WSDLs' imports are read from the offline
# copies through their catalog; nothing is fetched. Exits 77 (skipped)
# without zeep or the schemas.
import os
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

SCHEMAS = os.environ.get('KOLM_ONVIF_SCHEMAS', os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'shared', 'onvif-schemas'))
EVENTD = os.environ.get('KOLM_EVENTD', 'kolm-eventd')
try:
    import requests
    import zeep
    import zeep.exceptions
    import zeep.transports
except ImportError:
    print('python3-zeep not installed: skipped')
    sys.exit(77)
if not os.path.exists(os.path.join(SCHEMAS, 'catalog.xml')):
    print(f'no ONVIF schemas at {SCHEMAS}: skipped')
    sys.exit(77)

CATALOG = '{urn:oasis:names:tc:entity:xmlns:xml:catalog}'


def catalog():
    uris, prefixes = {}, []
    for entry in ET.parse(os.path.join(SCHEMAS, 'catalog.xml')).getroot():
        if entry.tag == CATALOG + 'uri':
            uris[entry.get('name')] = os.path.join(SCHEMAS, entry.get('uri'))
        elif entry.tag == CATALOG + 'rewriteURI':
            prefixes.append((entry.get('uriStartString'), os.path.join(SCHEMAS, entry.get('rewritePrefix'))))
    return uris, prefixes


class OfflineTransport(zeep.transports.Transport):
    uris, prefixes = catalog()

    def load(self, url):
        # zeep asks for some http locations as https.
        if url.startswith('https://'):
            url = 'http://' + url[len('https://'):]
        local = self.uris.get(url)
        for start, prefix in self.prefixes:
            if not local and url.startswith(start):
                local = prefix + url[len(start):]
        if not local and os.path.exists(url):
            local = url
        # zeep resolves some imports against the importing document's own
        # URL: such a location names one of the offline files by its name.
        by_name = os.path.join(SCHEMAS, 'ext', url.rsplit('/', 1)[-1])
        if not local and url.startswith('http') and os.path.exists(by_name):
            local = by_name
        if not local:
            raise RuntimeError(f'the test fetches nothing: {url}')
        with open(local, 'rb') as f:
            return f.read()


class Zeep(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.process = subprocess.Popen([EVENTD, '--address', '127.0.0.1', '--port', '0', '--user', 'admin',
                                        '--password', 'pw'], stdout=subprocess.PIPE, text=True)
        cls.base = cls.process.stdout.readline().split()[-1]

    @classmethod
    def tearDownClass(cls):
        cls.process.terminate()
        cls.process.wait(timeout=10)
        cls.process.stdout.close()

    def service(self, wsdl, binding, address, password='pw'):
        session = requests.Session()
        session.auth = requests.auth.HTTPDigestAuth('admin', password)
        client = zeep.Client(os.path.join(SCHEMAS, wsdl), transport=OfflineTransport(session=session))
        return client.create_service(binding, address)

    def test_device_calls_map_to_their_types_over_http_digest(self):
        device = self.service('ver10/device/wsdl/devicemgmt.wsdl', '{http://www.onvif.org/ver10/device/wsdl}DeviceBinding',
                              self.base + '/onvif/device_service')
        scopes = device.GetScopes()
        self.assertIn(('Fixed', 'onvif://www.onvif.org/hardware/kolm-eventd'),
                      [(s.ScopeDef, s.ScopeItem) for s in scopes])
        self.assertFalse(device.GetHostname().FromDHCP)
        (nic,) = device.GetNetworkInterfaces()
        self.assertEqual(nic.token, 'lo')
        self.assertEqual(nic.IPv4.Config.Manual[0].Address, '127.0.0.1')
        self.assertFalse(device.GetDNS().FromDHCP)
        self.assertFalse(device.GetNTP().FromDHCP)
        self.assertEqual(device.GetDiscoveryMode(), 'NonDiscoverable')
        capabilities = device.GetServiceCapabilities()
        self.assertTrue(capabilities.Security.HttpDigest)
        self.assertEqual(capabilities.Security.HashingAlgorithms, ['MD5'])
        with self.assertRaises(zeep.exceptions.Fault) as refused:
            device.SetHostname(Name='other')
        self.assertEqual([q.text for q in refused.exception.subcodes],
                         ['{http://www.onvif.org/ver10/error}OperationProhibited'])

    def test_a_wrong_digest_password_is_refused(self):
        device = self.service('ver10/device/wsdl/devicemgmt.wsdl', '{http://www.onvif.org/ver10/device/wsdl}DeviceBinding',
                              self.base + '/onvif/device_service', password='guess')
        # The 401 carries the NotAuthorized fault, which zeep reads.
        with self.assertRaises(zeep.exceptions.Fault) as refused:
            device.GetScopes()
        self.assertEqual([q.text for q in refused.exception.subcodes],
                         ['{http://www.onvif.org/ver10/error}NotAuthorized'])

    def test_a_gone_subscription_faults_as_its_wsdl_declares(self):
        events = self.service('ver10/events/wsdl/event.wsdl', '{http://www.onvif.org/ver10/events/wsdl}EventBinding',
                              self.base + '/onvif/event_service')
        created = events.CreatePullPointSubscription(InitialTerminationTime='PT60S')
        address = created.SubscriptionReference.Address._value_1
        pull = self.service('ver10/events/wsdl/event.wsdl',
                            '{http://www.onvif.org/ver10/events/wsdl}PullPointSubscriptionBinding', address)
        pull.PullMessages(Timeout='PT0S', MessageLimit=1)
        manager = self.service('ver10/events/wsdl/event.wsdl',
                               '{http://www.onvif.org/ver10/events/wsdl}SubscriptionManagerBinding', address)
        manager.Unsubscribe()
        with self.assertRaises(zeep.exceptions.Fault) as gone:
            pull.PullMessages(Timeout='PT0S', MessageLimit=1)
        details = [child.tag for child in gone.exception.detail]
        self.assertEqual(details, ['{http://docs.oasis-open.org/wsrf/r-2}ResourceUnknownFault'])


if __name__ == '__main__':
    unittest.main(verbosity=2)
