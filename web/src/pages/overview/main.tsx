import { mountPage } from '@shared/mountPage';
import { OverviewPage } from './OverviewPage';
import './overview.css';

mountPage({ page: 'overview', title: '概览', subtitle: '服务、渠道与今日用量' }, () => <OverviewPage />);
