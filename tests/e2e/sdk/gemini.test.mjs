// Gemini as the third protocol: the official @google/genai client through the program against a Gemini channel
// (its own protocol), a chat-only channel and an Anthropic-only one; and the OpenAI and Anthropic clients against
// the Gemini channel. Every request a channel gets is held to what that channel's protocol accepts.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import Anthropic from '@anthropic-ai/sdk';
import { GoogleGenAI } from '@google/genai';
import OpenAI from 'openai';

import { assertAnthropicRequest, assertChatRequest, assertGeminiRequest, startMockUpstream } from './mock_upstream.mjs';
import { startProgram } from './program.mjs';
import { callsOf } from './bridge_support.mjs';

const KEY = 'cv-e2eGeminiKey0123456789abcdefghijklmnop';
const SECRET = 'Orion-hunter2-prod';
let upstream, program, guarded;

// One model per channel, so that the model picks the channel's protocol.
const GEMINI = 'gemini-bridge', CHAT = 'gpt-chatonly', CLAUDE = 'claude-bridge';
const channels = () => [
  { id: 'gemini-only', name: 'Gemini-only', kind: 'gemini', base_url: upstream.base('gemini-only'),
    api_key: 'AIza-gem', models: [GEMINI], enabled: true },
  { id: 'chat-only', name: 'Chat-only', kind: 'openai', base_url: upstream.base('chat-only'), api_key: 'sk-chat',
    models: [CHAT], enabled: true, responses_api: 'chat' },
  { id: 'anthropic-only', name: 'Anthropic-only', kind: 'anthropic', base_url: upstream.base('anthropic-only'),
    api_key: 'sk-anth', models: [CLAUDE], enabled: true },
];
const CHECKS = { 'gemini-only': assertGeminiRequest, 'chat-only': assertChatRequest, 'anthropic-only': assertAnthropicRequest };

const genai = (p, key = KEY) => new GoogleGenAI({ apiKey: key, httpOptions: { baseUrl: p.address } });

before(async () => {
  upstream = await startMockUpstream();
  program = await startProgram({ access_key: KEY, channels: channels() });
  guarded = await startProgram({
    access_key: KEY, channels: channels(),
    privacy: {
      enabled: true,
      items: [{ name: 'db', value: SECRET, type: 'other', replace_mode: 'manual', replacement: 'PWD_Q7X2', enabled: true }],
    },
  });
});

after(async () => {
  await program?.stop();
  await guarded?.stop();
  await upstream?.close();
});

// The model calls the channels got since `mark`, each checked against its channel's protocol and credential.
function sentSince(mark) {
  const sent = upstream.seen.slice(mark).filter((s) => !/\/models(\?|$)/.test(s.path));
  for (const s of sent) {
    CHECKS[s.channel](s);
    if (s.channel === 'gemini-only') {
      assert.equal(s.headers['x-goog-api-key'], 'AIza-gem');
      assert.equal(s.headers.authorization, undefined);
    }
    // The client's own key never reaches a channel, in whichever header it came.
    assert.ok(!JSON.stringify(s.headers).includes(KEY), `the access key went to ${s.channel}`);
  }
  return sent;
}

const WEATHER = {
  name: 'get_weather', description: 'current weather',
  parametersJsonSchema: { type: 'object', properties: { city: { type: 'string' } }, required: ['city'] },
};

async function streamed(ai, params) {
  const chunks = [];
  for await (const c of await ai.models.generateContentStream(params)) chunks.push(c);
  return {
    chunks,
    text: chunks.map((c) => c.text ?? '').join(''),
    calls: chunks.flatMap((c) => c.functionCalls ?? []),
    finish: chunks.at(-1).candidates?.[0]?.finishReason,
    usage: chunks.at(-1).usageMetadata,
  };
}

for (const [model, channel] of [[GEMINI, 'gemini-only'], [CHAT, 'chat-only'], [CLAUDE, 'anthropic-only']]) {
  test(`Gemini client, ${channel}: generate and stream, text, finish reason, usage`, async () => {
    const ai = genai(program);
    const mark = upstream.seen.length;
    const config = { systemInstruction: 'be brief', temperature: 0.5, maxOutputTokens: 300, stopSequences: ['END'] };
    const whole = await ai.models.generateContent({ model, contents: 'hi', config });
    assert.equal(whole.text, 'Hello');
    assert.equal(whole.candidates[0].finishReason, 'STOP');
    assert.equal(whole.modelVersion, model);
    assert.ok(whole.usageMetadata.promptTokenCount > 0 && whole.usageMetadata.candidatesTokenCount > 0);

    const s = await streamed(ai, { model, contents: 'hi', config });
    assert.equal(s.text, 'Hello');
    assert.equal(s.finish, 'STOP');
    assert.ok(s.usage.promptTokenCount > 0);

    const long = await ai.models.generateContent({ model, contents: 'a long one' });
    assert.equal(long.candidates[0].finishReason, 'MAX_TOKENS');

    const sent = sentSince(mark);
    assert.deepEqual(sent.map((x) => x.channel), [channel, channel, channel]);
    const body = sent[0].body;
    if (channel === 'gemini-only') {
      assert.equal(sent[1].path, `/v1beta/models/${GEMINI}:streamGenerateContent?alt=sse`);
      assert.equal(body.generationConfig.maxOutputTokens, 300);
    } else if (channel === 'chat-only') {
      assert.deepEqual([body.messages[0].role, body.messages[0].content], ['system', 'be brief']);
      assert.deepEqual([body.temperature, body.max_tokens, body.stop], [0.5, 300, ['END']]);
      assert.equal(sent[1].body.stream, true);
    } else {
      assert.match(JSON.stringify(body.system), /be brief/);
      assert.deepEqual([body.max_tokens, body.stop_sequences], [300, ['END']]);
    }
    const calls = await callsOf(program, KEY, 'Gemini SDK', 3);
    for (const c of calls) assert.equal(c.model, model);
  });

  test(`Gemini client, ${channel}: a function call round trip, whole and streamed`, async () => {
    const ai = genai(program);
    for (const stream of [false, true]) {
      const mark = upstream.seen.length;
      const config = { tools: [{ functionDeclarations: [WEATHER] }] };
      const ask = (contents) => (stream
        ? streamed(ai, { model, contents, config })
        : ai.models.generateContent({ model, contents, config }).then((r) => ({
          text: r.text, calls: r.functionCalls ?? [], finish: r.candidates[0].finishReason,
        })));
      const contents = [{ role: 'user', parts: [{ text: 'weather in Paris?' }] }];
      const first = await ask(contents);
      assert.equal(first.text, 'Let me check.');
      assert.equal(first.calls.length, 1);
      assert.equal(first.calls[0].name, 'get_weather');
      assert.deepEqual(first.calls[0].args, { city: 'Paris' });
      contents.push({ role: 'model', parts: [{ text: 'Let me check.' }, { functionCall: first.calls[0] }] },
        { role: 'user', parts: [{ functionResponse: { id: first.calls[0].id, name: 'get_weather', response: { result: 'sunny' } } }] });
      const answer = await ask(contents);
      assert.match(answer.text, /^The weather: .*sunny/);
      assert.equal(answer.finish, 'STOP');
      const [one, two] = sentSince(mark);
      assert.equal(two.channel, channel);
      if (channel === 'chat-only') {
        assert.equal(one.body.tools[0].function.name, 'get_weather');
        const call = two.body.messages.find((m) => m.role === 'assistant').tool_calls[0];
        assert.equal(two.body.messages.find((m) => m.role === 'tool').tool_call_id, call.id);
      }
    }
  });
}

test('Gemini client: countTokens is relayed to a Gemini channel and estimated for the others', async () => {
  const ai = genai(program);
  assert.equal((await ai.models.countTokens({ model: GEMINI, contents: 'hello there' })).totalTokens, 42);
  for (const model of [CHAT, CLAUDE]) {
    const n = (await ai.models.countTokens({ model, contents: 'hello there' })).totalTokens;
    assert.ok(n > 0 && n < 42, `${model}: ${n}`);
  }
});

test('Gemini client: the model list, one model, and errors in Gemini form', async () => {
  const ai = genai(program);
  const listed = [];
  for await (const m of await ai.models.list()) listed.push(m.name);
  assert.deepEqual(listed.sort(), [CLAUDE, GEMINI, CHAT].map((m) => `models/${m}`).sort());
  assert.equal((await ai.models.get({ model: GEMINI })).name, `models/${GEMINI}`);
  await assert.rejects(ai.models.generateContent({ model: 'no-such-model', contents: 'hi' }), (e) => {
    assert.equal(e.status, 404);
    assert.match(e.message, /no-such-model/);
    return true;
  });
  await assert.rejects(genai(program, 'wrong-key').models.generateContent({ model: GEMINI, contents: 'hi' }), { status: 401 });
  // The channel's own refusal comes back in Gemini's form with its words.
  for (const model of [GEMINI, CHAT, CLAUDE]) {
    await assert.rejects(ai.models.generateContent({ model, contents: 'reject this' }), (e) => {
      assert.equal(e.status, 400);
      assert.match(e.message, /refused/);
      return true;
    });
  }
});

test('the key as ?key=, a stream without alt=sse as one JSON array, and the key kept out of the records', async () => {
  const url = `${program.address}/v1beta/models/${GEMINI}:streamGenerateContent?key=${KEY}`;
  const res = await fetch(url, {
    method: 'POST', headers: { 'Content-Type': 'application/json', 'User-Agent': 'gemini-array-check' },
    body: JSON.stringify({ contents: [{ role: 'user', parts: [{ text: 'hi' }] }] }),
  });
  assert.equal(res.status, 200);
  assert.match(res.headers.get('content-type'), /application\/json/);
  const events = JSON.parse(await res.text());
  assert.ok(Array.isArray(events) && events.length >= 2);
  assert.equal(events.map((e) => e.candidates?.[0]?.content?.parts?.map((p) => p.text).join('') ?? '').join(''), 'Hello');
  assert.equal(events.at(-1).candidates[0].finishReason, 'STOP');
  const [call] = await callsOf(program, KEY, 'gemini-array-check', 1);
  assert.equal(call.status, 200);
  const detail = await (await fetch(`${program.address}/api/calls/${call.id}`, { headers: { Authorization: `Bearer ${KEY}` } })).text();
  assert.ok(!detail.includes(KEY), 'the access key is in the call record');
});

test('OpenAI and Anthropic clients on a Gemini channel: whole, streamed, tools', async () => {
  const openai = new OpenAI({ apiKey: KEY, baseURL: `${program.address}/v1`, maxRetries: 0 });
  const anthropic = new Anthropic({ apiKey: KEY, baseURL: program.address, maxRetries: 0 });
  const mark = upstream.seen.length;
  const user = (text) => [{ role: 'user', content: text }];

  const chat = await openai.chat.completions.create({ model: GEMINI, messages: user('hi') });
  assert.equal(chat.choices[0].message.content, 'Hello');
  assert.equal(chat.choices[0].finish_reason, 'stop');
  assert.deepEqual([chat.usage.prompt_tokens, chat.usage.completion_tokens], [20, 8]);
  let text = '';
  for await (const c of await openai.chat.completions.create({ model: GEMINI, messages: user('hi'), stream: true })) {
    text += c.choices[0]?.delta?.content ?? '';
  }
  assert.equal(text, 'Hello');
  const tool = { type: 'function', function: { name: WEATHER.name, parameters: WEATHER.parametersJsonSchema } };
  const asked = await openai.chat.completions.create({ model: GEMINI, messages: user('weather in Paris?'), tools: [tool] });
  const call = asked.choices[0].message.tool_calls[0];
  assert.deepEqual([call.function.name, JSON.parse(call.function.arguments)], ['get_weather', { city: 'Paris' }]);
  assert.equal(asked.choices[0].finish_reason, 'tool_calls');
  const answered = await openai.chat.completions.create({
    model: GEMINI, tools: [tool],
    messages: [...user('weather in Paris?'), asked.choices[0].message, { role: 'tool', tool_call_id: call.id, content: 'sunny' }],
  });
  assert.match(answered.choices[0].message.content, /sunny/);

  const resp = await openai.responses.create({ model: GEMINI, input: 'hi' });
  assert.equal(resp.output_text, 'Hello');
  const rs = await openai.responses.stream({ model: GEMINI, input: 'hi' }).finalResponse();
  assert.equal(rs.output_text, 'Hello');

  const msg = await anthropic.messages.create({ model: GEMINI, max_tokens: 100, messages: user('hi') });
  assert.deepEqual(msg.content.map((b) => b.text), ['Hello']);
  assert.equal(msg.stop_reason, 'end_turn');
  const ms = await anthropic.messages.stream({ model: GEMINI, max_tokens: 100, messages: user('weather in Paris?'),
    tools: [{ name: 'get_weather', input_schema: WEATHER.parametersJsonSchema }] }).finalMessage();
  assert.equal(ms.stop_reason, 'tool_use');
  assert.deepEqual(ms.content.find((b) => b.type === 'tool_use').input, { city: 'Paris' });

  const sent = sentSince(mark);
  assert.ok(sent.length >= 8 && sent.every((s) => s.channel === 'gemini-only'));
});

test('privacy on Gemini calls: the secret never reaches the channel and comes back whole across events', async () => {
  const ai = genai(guarded);
  for (const model of [GEMINI, CHAT]) {
    const mark = upstream.seen.length;
    const said = `echo the password ${SECRET} please`;
    const s = await streamed(ai, { model, contents: said });
    assert.equal(s.text, said);
    assert.ok(s.chunks.length > 10, 'the answer came in many events');
    const whole = await ai.models.generateContent({ model, contents: said });
    assert.equal(whole.text, said);
    for (const sent of sentSince(mark)) assert.ok(!sent.raw.includes(SECRET), `the secret went to ${sent.channel}`);
  }
});

test('a Gemini channel: its model list is fetched from /v1beta/models, and its test call is a Gemini call', async () => {
  const auth = { Authorization: `Bearer ${KEY}`, 'Content-Type': 'application/json' };
  const fetched = await (await fetch(`${program.address}/api/channels/gemini-only/fetch-models`, { method: 'POST', headers: auth })).json();
  // Only the models that generate content: an embedding model cannot answer a chat.
  assert.deepEqual(fetched.models, [GEMINI]);
  const mark = upstream.seen.length;
  const tested = await (await fetch(`${program.address}/api/channels/gemini-only/test`, { method: 'POST', headers: auth, body: '{}' })).json();
  assert.equal(tested.ok, true, JSON.stringify(tested));
  assert.equal(tested.text, 'Hello');
  const [sent] = sentSince(mark);
  assert.equal(sent.path, `/v1beta/models/${GEMINI}:generateContent`);
});
