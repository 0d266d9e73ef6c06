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
  assert.match(profile.snapshot, /\.invalid\//);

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

  // GetSystemDateAndTime and GetCapabilities are PRE_AUTH; GetDeviceInformation is not.
  const wrong = new onvif.OnvifDevice({ xaddr: service.device, user: 'operator', pass: 'guess' });
  const err = await wrong.init().then(() => null, (e) => e);
  assert.ok(err, 'init() with a wrong password fails');
  assert.match(err.message, /wrong password/);
});
