import { mountPage } from '@shared/mountPage';
import { UsagePage } from './UsagePage';
import './usage.css';

mountPage({ page: 'usage', title: '用量与调用记录', subtitle: '统计、调用记录与详情' }, () => <UsagePage />);
