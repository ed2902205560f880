import { mountPage } from '@shared/mountPage';
import { VerifyPage } from './VerifyPage';
import './verify.css';

mountPage({ page: 'verify', title: '模型验真', subtitle: '检测渠道是否偷换模型' }, () => <VerifyPage />);
