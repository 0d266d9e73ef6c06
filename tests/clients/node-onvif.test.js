// SPDX-License-Identifier: LGPL-2.1-or-later
// The `node-onvif` package against kolm-eventd: init() goes through the
// device and media services as most VMSs do, then GetEventProperties. The
// package has no pull-point API of its own.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const onvif = require('node-onvif');
const { start } = require('./eventd');

test('init() adds the device through its media service; GetEventProperties lists the topics', { timeout: 30000 }, async (t) => {
  const service = await start(['--stream-uri', 'rtsp://192.0.2.7:554/stream1']);
  t.after(() => service.stop());

  const device = new onvif.OnvifDevice({ xaddr: service.device });
  const info = await device.init();
  assert.equal(info.Manufacturer, 'libkolm');
  assert.equal(info.Model, 'kolm-eventd');

  const profile = device.getCurrentProfile();
  assert.equal(profile.token, 'profile_1');
  // The token events carry as VideoSourceConfigurationToken.
  assert.equal(profile.video.source.token, '1');
  assert.equal(profile.video.encoder.encoding, 'H264');
  assert.equal(profile.stream.rtsp, 'rtsp://192.0.2.7:554/stream1');
  // The snapshot is served by kolm-eventd itself: a placeholder JPEG.
  assert.equal(profile.snapshot, `${service.base}/kolm/snapshot.jpg`);
  const snapshot = await device.fetchSnapshot();
  assert.equal(snapshot.headers['content-type'], 'image/jpeg');
  assert.deepEqual([...snapshot.body.subarray(0, 2)], [0xff, 0xd8]);

  // The device calls a VMS makes when it adds a device.
  const scopes = (await device.services.device.getScopes()).data.GetScopesResponse.Scopes;
  assert.ok([].concat(scopes).some((s) => s.ScopeItem === 'onvif://www.onvif.org/name/kolm-eventd'));
  const host = (await device.services.device.getHostname()).data.GetHostnameResponse.HostnameInformation;
  assert.equal(host.FromDHCP, 'false');
  assert.ok(host.Name.length > 0);
  const nic = (await device.services.device.getNetworkInterfaces()).data.GetNetworkInterfacesResponse.NetworkInterfaces;
  assert.equal(nic.$.token, 'lo', 'the interface that carries the listen address');
  assert.equal(nic.IPv4.Config.Manual.Address, '127.0.0.1');

  const result = await device.services.events.getEventProperties();
  const props = result.data.GetEventPropertiesResponse;
  assert.equal(props.FixedTopicSet, 'true');
  assert.ok(props.TopicSet.RuleEngine.CellMotionDetector.Motion, 'CellMotionDetector/Motion is listed');
  assert.ok(props.TopicSet.Device.Trigger.DigitalInput, 'DigitalInput is listed');
});

test('with --user, init() signs in; a wrong password is refused where credentials are needed', { timeout: 30000 }, async (t) => {
  const service = await start(['--user', 'operator', '--password', 'p4ss word']);
  t.after(() => service.stop());

  const device = new onvif.OnvifDevice({ xaddr: service.device, user: 'operator', pass: 'p4ss word' });
  await device.init();
  assert.equal(device.getCurrentProfile().token, 'profile_1');
  await device.services.events.getEventProperties();
  // The snapshot is behind the same credentials (HTTP Digest).
  assert.deepEqual([...(await device.fetchSnapshot()).body.subarray(0, 2)], [0xff, 0xd8]);

  // GetSystemDateAndTime and GetCapabilities are PRE_AUTH; GetDeviceInformation is not.
  const wrong = new onvif.OnvifDevice({ xaddr: service.device, user: 'operator', pass: 'guess' });
  const err = await wrong.init().then(() => null, (e) => e);
  assert.ok(err, 'init() with a wrong password fails');
  assert.match(err.message, /wrong password/);
});
