// Routing through the real program with the official clients: an answer that says nothing fails over before the
// client sees it, a key pool rides over a refused key, a conversation stays on its channel while new ones spread,
// and a channel that serves another model yields its calls to an honest one.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import Anthropic from '@anthropic-ai/sdk';
import OpenAI from 'openai';

import { startMockUpstream } from './mock_upstream.mjs';
import { startProgram } from './program.mjs';

const KEY = 'cv-e2eTestKey0123456789abcdefghijABCDEFGHIJ';
let upstream, program, openai, anthropic;

before(async () => {
  upstream = await startMockUpstream();
  const channel = (id, models, priority, extra = {}) => ({
    id, name: id, kind: 'openai', base_url: upstream.base(id), api_key: `sk-${id}-0000000000`, models, enabled: true,
    priority, ...extra,
  });
  program = await startProgram({
    access_key: KEY,
    channels: [
      // One scripted channel per form: each failure counts against its channel's breaker.
      ...[0, 1, 2, 3].map((i) => channel(`hollow${i}`, [`held-${i}`], 1)),
      channel('main', ['held-0', 'held-1', 'held-2', 'held-3'], 5),
      channel('keyed', ['pool-test'], 5, {
        api_key: 'sk-keyed-good-0001', api_keys: ['sk-keyed-good-0001', 'sk-keyed-revoked-01', 'sk-keyed-good-0002'],
      }),
      channel('eqa', ['aff-test'], 5),
      channel('eqb', ['aff-test'], 5),
      channel('swapped', ['sus-test'], 5),
      channel('honest', ['sus-test'], 5),
    ],
    // Privacy on: the held head of the answer goes through the restoring writer like the rest.
    privacy: { enabled: true, items: [{ name: 'pw', value: 'Hunter2-Secret!', type: 'other', enabled: true }] },
  });
  openai = new OpenAI({ apiKey: KEY, baseURL: `${program.address}/v1`, maxRetries: 0 });
  anthropic = new Anthropic({ apiKey: KEY, baseURL: program.address, maxRetries: 0 });
});

after(async () => {
  await program?.stop();
  await upstream?.close();
});

const api = async (path) => (await fetch(`${program.address}${path}`, { headers: { Authorization: `Bearer ${KEY}` } })).json();
// The newest `n` records of `model`, once they are in: a call is recorded just after its client has the answer.
async function recordsOf(model, n) {
  for (let i = 0; i < 400; i++) {
    const mine = (await api('/api/calls?n=100')).calls.filter((c) => c.model === model);
    if (mine.length >= n) return mine.slice(0, n);
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error(`${n} calls of ${model} were not recorded`);
}
// What the channels were asked for since `mark`, without the program's own model list fetches.
const sentSince = (mark) => upstream.seen.slice(mark).filter((s) => !s.path.startsWith('/v1/models'));
const seenSince = (mark) => sentSince(mark).map((s) => s.channel);
const user = (text) => [{ role: 'user', content: text }];

const heldForms = {
  'chat, whole': async () => (await openai.chat.completions.create({ model: 'held-0', messages: user('hi Hunter2-Secret!') })).choices[0].message.content,
  'chat, streamed': async () => {
    const stream = await openai.chat.completions.create({ model: 'held-1', messages: user('hi'), stream: true });
    let text = '';
    for await (const chunk of stream) text += chunk.choices[0]?.delta?.content ?? '';
    return text;
  },
  'messages over the bridge, whole': async () => {
    const r = await anthropic.messages.create({ model: 'held-2', max_tokens: 50, messages: user('hi') });
    return r.content.map((b) => b.text ?? '').join('');
  },
  'messages over the bridge, streamed': async () => {
    const stream = anthropic.messages.stream({ model: 'held-3', max_tokens: 50, messages: user('hi') });
    let text = '';
    stream.on('text', (t) => { text += t; });
    await stream.finalMessage();
    return text;
  },
};

for (const [i, [name, call]] of Object.entries(heldForms).entries()) {
  test(`a channel that answers 200 and then nothing is passed over unseen: ${name}`, async () => {
    const mark = upstream.seen.length;
    assert.equal(await call(), 'Hello');
    assert.deepEqual(seenSince(mark), [`hollow${i}`, 'main']);
    const [record] = await recordsOf(`held-${i}`, 1);
    assert.equal(record.channel, 'main');
    assert.deepEqual(record.held_from, [`hollow${i}`]);
    assert.match(record.note, /首个输出前失败已换渠道/);
  });
}

test('a key pool rides over a refused key and shows it refused', async () => {
  const mark = upstream.seen.length;
  for (let i = 0; i < 6; i++) {
    const r = await openai.chat.completions.create({ model: 'pool-test', messages: user(`q${i}`) });
    assert.equal(r.choices[0].message.content, 'Hello');
  }
  const keys = sentSince(mark).map((s) => s.headers.authorization.replace('Bearer ', ''));
  assert.equal(keys.filter((k) => k.includes('revoked')).length, 1, keys.join(' '));
  assert.ok(keys.includes('sk-keyed-good-0001') && keys.includes('sk-keyed-good-0002'), keys.join(' '));
  const { channels } = await api('/api/channels');
  const keyed = channels.find((c) => c.id === 'keyed');
  assert.deepEqual(keyed.keys.map((k) => k.state), ['ok', 'bad', 'ok']);
  assert.equal(keyed.keys[1].mask, 'sk-key****d-01');
  assert.match(program.log(), /\[key\] 渠道 "keyed" 的 Key sk-key\*\*\*\*d-01 被拒绝\(HTTP 401\)/);
  assert.doesNotMatch(program.log(), /sk-keyed-revoked-01/);
});

test('a conversation stays on one channel while new conversations spread', async () => {
  const mark = upstream.seen.length;
  const messages = [{ role: 'system', content: 'You are a coding agent.' }, ...user('Fix the failing test.')];
  for (let turn = 0; turn < 6; turn++) {
    const r = await openai.chat.completions.create({ model: 'aff-test', messages });
    messages.push({ role: 'assistant', content: r.choices[0].message.content }, ...user(`go on ${turn}`));
  }
  const turns = seenSince(mark);
  assert.equal(new Set(turns).size, 1, turns.join(' '));
  const records = await recordsOf('aff-test', 6);
  assert.equal(records.filter((r) => r.affinity).length, 5);

  const fresh = upstream.seen.length;
  for (let i = 0; i < 4; i++) await openai.chat.completions.create({ model: 'aff-test', messages: user(`task ${i}`) });
  assert.deepEqual([...new Set(seenSince(fresh))].sort(), ['eqa', 'eqb']);
});

test('a channel that serves another model yields it to an honest one', async () => {
  const mark = upstream.seen.length;
  for (let i = 0; i < 12; i++) {
    await openai.chat.completions.create({ model: 'sus-test', messages: user(`question ${i}`) });
    await recordsOf('sus-test', i + 1);  // verification is done as the call is recorded
  }
  const swapped = seenSince(mark).filter((c) => c === 'swapped').length;
  assert.ok(swapped <= 2, `the suspect channel still got ${swapped} of 12 calls`);
  const { channels } = await api('/api/channels');
  const s = channels.find((c) => c.id === 'swapped');
  assert.deepEqual(s.suspect_models, ['sus-test']);
  assert.equal(s.demoted, true);
  assert.match(program.log(), /\[verify\] 渠道 "swapped" 的模型 sus-test 被判为可疑,已排到其他渠道之后/);
});
