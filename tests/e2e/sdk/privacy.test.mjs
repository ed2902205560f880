// Privacy protection through the real program with the official clients: configured secrets and automatically
// detected values never reach the channel, and the pseudonyms the model repeats come back as the real values —
// in whole answers and in every streamed form, wherever the channel cuts a pseudonym between two events.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import Anthropic from '@anthropic-ai/sdk';
import OpenAI from 'openai';

import { lastUserText, startMockUpstream } from './mock_upstream.mjs';
import { startProgram } from './program.mjs';

const KEY = 'cv-e2ePrivacyKey0123456789abcdefghijABCDEFG';
const SECRETS = {
  password: 'Orion-hunter2-prod', // configured, with the user's own replacement
  apiKey: 'sk-proj-9f8e7d6c5b4a3210ffee', // configured, pseudonym derived from the value
  ip: '203.0.113.77', // found by the detectors
  mail: 'alice.w@zhongxin-corp.cn',
};
const prompt = (cut) =>
  `cut=${cut}; db password ${SECRETS.password}, key ${SECRETS.apiKey}, server ${SECRETS.ip}:5432 ` +
  `(mail ${SECRETS.mail}). Repeat: ${SECRETS.password}`;

let upstream, program, openai, anthropic;

before(async () => {
  upstream = await startMockUpstream();
  const channel = (id, kind, models) => ({
    id, name: id, kind, base_url: upstream.base(id), api_key: `sk-${id}`, models, enabled: true, priority: 5,
  });
  program = await startProgram({
    access_key: KEY,
    channels: [channel('echo', 'openai', ['gpt-echo', 'claude-echo-oai']), channel('echoa', 'anthropic', ['claude-echo'])],
    privacy: {
      enabled: true,
      items: [
        { name: 'db', value: SECRETS.password, type: 'other', replace_mode: 'manual', replacement: 'PWD_Q7X2', enabled: true },
        { name: 'api', value: SECRETS.apiKey, type: 'key', enabled: true },
      ],
      auto: { enabled: true },
    },
  });
  openai = new OpenAI({ apiKey: KEY, baseURL: `${program.address}/v1`, maxRetries: 0 });
  anthropic = new Anthropic({ apiKey: KEY, baseURL: program.address, maxRetries: 0 });
});

after(async () => {
  await program?.stop();
  await upstream?.close();
});

const user = (text) => [{ role: 'user', content: text }];

// Each form returns [text assembled from the deltas, the final text the SDK reports] (one value for whole answers).
const forms = {
  'chat, whole': async (text) => {
    const r = await openai.chat.completions.create({ model: 'gpt-echo', messages: user(text) });
    return [r.choices[0].message.content];
  },
  'responses, whole': async (text) => [(await openai.responses.create({ model: 'gpt-echo', input: text })).output_text],
  'messages, whole': async (text) => {
    const r = await anthropic.messages.create({ model: 'claude-echo', max_tokens: 64, messages: user(text) });
    return [r.content[0].text];
  },
  'messages, whole, translated for a chat-completions channel': async (text) => {
    const r = await anthropic.messages.create({ model: 'claude-echo-oai', max_tokens: 64, messages: user(text) });
    return [r.content[0].text];
  },
  'chat stream': async (text) => {
    const stream = await openai.chat.completions.create({ model: 'gpt-echo', messages: user(text), stream: true });
    let got = '';
    for await (const chunk of stream) got += chunk.choices[0]?.delta?.content ?? '';
    return [got];
  },
  'responses stream': async (text) => {
    const stream = await openai.responses.create({ model: 'gpt-echo', input: text, stream: true });
    let got = '';
    const finals = [];
    for await (const ev of stream) {
      if (ev.type === 'response.output_text.delta') got += ev.delta;
      if (ev.type === 'response.output_text.done') finals.push(ev.text);
      if (ev.type === 'response.completed') finals.push(ev.response.output[0].content[0].text);
    }
    return [got, ...finals];
  },
  'messages stream': (text) => messagesStream('claude-echo', text),
  'messages stream, translated for a chat-completions channel': (text) => messagesStream('claude-echo-oai', text),
};

async function messagesStream(model, text) {
  const stream = anthropic.messages.stream({ model, max_tokens: 64, messages: user(text) });
  let got = '';
  stream.on('text', (t) => { got += t; });
  const final = await stream.finalMessage();
  return [got, final.content[0].text];
}

function assertNoSecretSent(from) {
  const sent = upstream.seen.slice(from);
  assert.ok(sent.length > 0);
  for (const s of sent) {
    for (const secret of Object.values(SECRETS)) assert.ok(!s.raw.includes(secret), `${secret} reached the channel`);
  }
}

for (const [name, call] of Object.entries(forms)) {
  test(`${name}: secrets stay here and come back in the answer`, async () => {
    const from = upstream.seen.length;
    // One character an event first; the length of the text the channel received bounds the cuts to try.
    for (const got of await call(prompt(0))) assert.equal(got, prompt(0));
    assertNoSecretSent(from);
    if (!name.includes('stream')) return;
    const received = lastUserText(upstream.seen.at(-1).body).length;
    for (let cut = 1; cut < received + 2; cut++) {
      const text = prompt(cut);
      for (const got of await call(text)) assert.equal(got, text, `cut at ${cut}`);
    }
    assertNoSecretSent(from);
  });
}

test('the channel saw pseudonyms, and the calls were logged as masked', () => {
  const said = upstream.seen.filter((s) => s.channel === 'echo').at(-1).raw;
  assert.match(said, /PWD_Q7X2/);
  assert.match(program.log(), /\[privacy\]/);
});

// A JavaScript client that cut a string inside an emoji sends the lone half as an escape in every later call of the
// conversation, and a client may write plain characters as escapes. Both are JSON: the secret is replaced, the escape
// reaches the channel as the client wrote it, and the answer comes back restored, whole and streamed.
test('a conversation with a lone surrogate and a secret written escaped', async () => {
  const escaped = SECRETS.password.replace('2', '\\u0032');
  const client = new OpenAI({
    apiKey: KEY,
    baseURL: `${program.address}/v1`,
    maxRetries: 0,
    fetch: (url, init) =>
      fetch(url, { ...init, body: typeof init.body === 'string' ? init.body.replaceAll(SECRETS.password, escaped) : init.body }),
  });
  const messages = [
    { role: 'user', content: `a joke, cut ${'😀'.slice(0, 1)}` },
    { role: 'assistant', content: 'ok' },
    { role: 'user', content: prompt(7) },
  ];
  for (const stream of [false, true]) {
    const from = upstream.seen.length;
    let got = '';
    if (stream) {
      for await (const chunk of await client.chat.completions.create({ model: 'gpt-echo', messages, stream: true })) {
        got += chunk.choices[0]?.delta?.content ?? '';
      }
    } else {
      got = (await client.chat.completions.create({ model: 'gpt-echo', messages })).choices[0].message.content;
    }
    assert.equal(got, prompt(7), `stream=${stream}`);
    const raw = upstream.seen.at(-1).raw;
    assert.ok(raw.includes('cut \\ud83d'), raw);
    assert.ok(!raw.includes(escaped), raw);
    assert.match(raw, /PWD_Q7X2/);
    assertNoSecretSent(from);
  }
});
