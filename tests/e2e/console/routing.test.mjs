// How a call found its channel, in the usage page against the real program: a first channel that answers 200 and
// then nothing is passed over before the client sees anything, and the call's record names it; the key that served
// the call is shown by its mask; the next turn of the same conversation goes back to the channel that answered.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import OpenAI from 'openai';

import { KEY, SCREENSHOT_DIR, axeViolations, settle, startStack } from './support.mjs';

const HOLLOW = '空回答渠道';

let stack;

async function api(p) {
  const res = await fetch(stack.url(p), { headers: { Authorization: `Bearer ${KEY}` } });
  assert.equal(res.status, 200, p);
  return res.json();
}

async function streamed(messages) {
  const client = new OpenAI({ baseURL: stack.url('/v1'), apiKey: KEY, maxRetries: 0 });
  let text = '';
  for await (const chunk of await client.chat.completions.create({ model: 'gpt-mock', messages, stream: true })) {
    text += chunk.choices[0]?.delta?.content ?? '';
  }
  return text;
}

before(async () => {
  stack = await startStack();
  // Tried first: its priority number is smaller than the mock channel's.
  const res = await fetch(stack.url('/api/channels'), {
    method: 'POST',
    headers: { Authorization: `Bearer ${KEY}`, 'Content-Type': 'application/json' },
    body: JSON.stringify({ name: HOLLOW, base_url: stack.upstream.base('hollow'), api_key: 'sk-hollow-0123456789', models: ['gpt-mock'], priority: 1 }),
  });
  assert.equal(res.status, 200);
});

after(async () => {
  await stack?.close();
});

test('a call passed over an empty answer, and the next turn of its conversation, in the list and the detail', async () => {
  const first = [{ role: 'user', content: '第一轮的问题' }];
  assert.equal(await streamed(first), '第一轮的问题');
  assert.equal(await streamed([...first, { role: 'assistant', content: '第一轮的问题' }, { role: 'user', content: '第二轮' }]), '第二轮');

  const mock = (await api('/api/channels')).channels.find((c) => c.id === 'ch-mock');
  const calls = (await api('/api/calls?n=10')).calls;
  assert.equal(calls.length, 2);
  const [second, held] = calls;
  assert.deepEqual([held.channel, held.held_from, held.key, !!held.affinity], ['模拟渠道', [HOLLOW], mock.key_mask, false]);
  assert.deepEqual([second.channel, second.held_from ?? [], second.key, second.affinity], ['模拟渠道', [], mock.key_mask, true]);

  const { page, watch } = await stack.open('/usage');
  await settle(page);
  const rows = page.locator('section', { has: page.getByRole('heading', { name: '调用记录' }) }).locator('tbody tr');
  await rows.nth(1).waitFor();
  const heldLine = `首个输出前失败,已从 ${HOLLOW} 换到本渠道`;
  // In the list: a mark on the call that changed channel, the whole story on hover.
  const mark = rows.nth(1).getByText('换渠道', { exact: true });
  assert.equal(await mark.getAttribute('title'), heldLine);
  assert.equal(await rows.nth(0).getByText('换渠道', { exact: true }).count(), 0);

  const detail = page.getByRole('dialog');
  const fact = (label) => detail.locator('.usage-facts > div', { has: page.locator('dt', { hasText: new RegExp(`^${label}$`) }) }).locator('dd');
  await rows.nth(1).click();
  await fact('Key').waitFor();
  assert.deepEqual(
    [await fact('渠道').innerText(), await fact('Key').innerText(), await detail.locator('.usage-held').innerText()],
    ['模拟渠道', mock.key_mask, heldLine],
  );
  assert.equal(await detail.getByText('会话粘连').count(), 0);
  assert.deepEqual(await axeViolations(page), []);
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
  await page.screenshot({ path: path.join(SCREENSHOT_DIR, 'usage-detail-held.png') });
  await page.keyboard.press('Escape');
  await detail.waitFor({ state: 'detached' });

  // The next turn went straight to the channel that answered the first.
  await rows.nth(0).click();
  await fact('Key').waitFor();
  assert.match(await fact('渠道').innerText(), /^模拟渠道\s*会话粘连$/);
  assert.equal(await detail.locator('.usage-held').count(), 0);
  watch.assertClean();
});
