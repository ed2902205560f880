import { Card } from '@shared/components/Card';
import { Icon } from '@shared/components/Icon';
import { fmtNum } from '@shared/format';
import type { ComponentChildren } from 'preact';

interface Step {
  done: boolean;
  title: string;
  text: ComponentChildren;
  action: ComponentChildren;
}

function StepItem({ step, n }: { step: Step; n: number }) {
  return (
    <li class={`overview-step${step.done ? ' overview-step-done' : ''}`}>
      <span class="overview-step-mark" aria-hidden="true">
        {step.done ? (
          <svg class="icon" width="16" height="16" viewBox="0 0 24 24">
            <path d="M5 12.5l4.5 4.5L19 7.5" />
          </svg>
        ) : (
          n
        )}
      </span>
      <div class="overview-step-text">
        <p class="overview-step-title">
          {step.title}
          <span class="sr-only">{step.done ? '(已完成)' : '(待完成)'}</span>
        </p>
        <p class="muted small">{step.text}</p>
      </div>
      <div class="overview-step-action">{step.action}</div>
    </li>
  );
}

/** What a new installation still needs before tools can use it: a channel, then an access key. */
export function QuickStart({ channels, keySet }: { channels: number; keySet: boolean }) {
  const steps: Step[] = [
    {
      done: channels > 0,
      title: '添加渠道',
      text:
        channels > 0
          ? `已添加 ${fmtNum(channels)} 个渠道。`
          : '填入上游服务的 Base URL、API Key 和它提供的模型,Corvane 会把工具的调用转发过去。',
      action:
        channels > 0 ? (
          <a class="btn btn-small" href="/channels">
            管理渠道
          </a>
        ) : (
          <a class="btn btn-primary" href="/channels">
            <Icon name="plus" size={14} />
            添加第一个渠道
          </a>
        ),
    },
    {
      done: keySet,
      title: '设置访问 Key',
      text: keySet
        ? '已设置:只有带着这个 Key 的程序能调用本机中转和管理接口。'
        : '还没有访问 Key:本机任何程序都能调用中转并修改设置。设置后,工具和控制台都用它鉴权。',
      action: keySet ? (
        <a class="btn btn-small" href="/settings">
          查看 Key
        </a>
      ) : (
        <a class={`btn${channels > 0 ? ' btn-primary' : ''}`} href="/settings">
          <Icon name="key" size={14} />
          设置访问 Key
        </a>
      ),
    },
  ];
  const left = steps.filter((s) => !s.done).length;
  return (
    <Card class="overview-quickstart" title="快速开始" hint={`还差 ${left} 步:完成后,在「工具接入」里一键把常用工具指向本机中转。`}>
      <ol class="overview-steps">
        {steps.map((s, i) => (
          <StepItem key={s.title} step={s} n={i + 1} />
        ))}
      </ol>
    </Card>
  );
}
