// What the two bridge suites share: reading answers the way a client does, and finding a test's own calls in the
// program's history.
import assert from 'node:assert/strict';

// The text of message content: a string, or parts with text (absent parts read as none).
export const textOf = (content) =>
  typeof content === 'string' ? content : (content ?? []).map((p) => p.text ?? '').join('');

// A reasoning item's text, whether the writer put it in its summary or its content.
export const reasoningText = (item) =>
  ((item.summary ?? []).length ? item.summary : item.content ?? []).map((p) => p.text).join('');

// A streamed Responses call through the SDK's accumulator, with its events; checks the sequence is well formed.
export async function responsesStream(client, params) {
  const stream = client.responses.stream(params);
  const events = [];
  stream.on('event', (e) => events.push(e));
  const final = await stream.finalResponse();
  assert.equal(events[0].type, 'response.created');
  assert.ok(['response.completed', 'response.incomplete', 'response.failed'].includes(events.at(-1).type), events.at(-1).type);
  events.forEach((e, i) => assert.ok(i === 0 || e.sequence_number > events[i - 1].sequence_number, `sequence at ${e.type}`));
  const join = (type) => events.filter((e) => e.type === type).map((e) => e.delta).join('');
  return { final, events, text: join('response.output_text.delta'), args: join('response.function_call_arguments.delta') };
}

// The newest `count` calls of the client named `ua`, oldest first. A test's calls are told apart by their client:
// the calls of the tests before may still be landing in the history, since a call is recorded just after its answer
// has been written.
export async function callsOf(program, key, ua, count) {
  const url = `${program.address}/api/calls?from=2000-01-01&to=2999-12-31&client=${encodeURIComponent(ua)}`;
  for (let i = 0; ; i++) {
    const page = await (await fetch(url, { headers: { Authorization: `Bearer ${key}` } })).json();
    if (page.total >= count || i === 50) return page.calls.slice(0, count).reverse();
    await new Promise((r) => setTimeout(r, 100));
  }
}
