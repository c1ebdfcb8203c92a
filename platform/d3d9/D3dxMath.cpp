/*
 * Builds, multiplies, transposes and inverts 4x4 float matrices for row vectors: translation sits
 * in the fourth row, and in a product the left matrix acts first. Results go through out, which is
 * also returned so that calls can be nested; the inverse returns null when there is none.
 * Translation, scaling, rotation and look-at start from the identity and overwrite the cells that
 * differ. Multiply, transpose, inverse and projection finish their arithmetic before touching out.
 */
#include "platform/d3d9/D3dx9.h"

#include <cmath>

namespace {

D3DXMATRIX Identity()
{
    D3DXMATRIX m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.m[r][c] = r == c ? 1.0f : 0.0f;
    return m;
}

D3DXVECTOR3 Sub(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b) { return D3DXVECTOR3(a.x - b.x, a.y - b.y, a.z - b.z); }
D3DXVECTOR3 Cross(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b)
{
    return D3DXVECTOR3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
float Dot(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A zero vector comes back unchanged instead of being divided by zero.
D3DXVECTOR3 Normal(const D3DXVECTOR3 &a)
{
    float n = std::sqrt(Dot(a, a));
    return n > 0 ? D3DXVECTOR3(a.x / n, a.y / n, a.z / n) : a;
}

}  // namespace

D3DXMATRIX D3DXMATRIX::operator*(const D3DXMATRIX &right) const
{
    D3DXMATRIX out;
    D3DXMatrixMultiply(&out, this, &right);
    return out;
}

D3DXMATRIX &D3DXMATRIX::operator*=(const D3DXMATRIX &right)
{
    // Passing this as both output and left operand works because the product is gathered in a
    // local matrix.
    D3DXMatrixMultiply(this, this, &right);
    return *this;
}

D3DXMATRIX *D3DXMatrixIdentity(D3DXMATRIX *out)
{
    *out = Identity();
    return out;
}

// Order matters: scaling by 2 times translation by 3 takes x = 1 to 5, while the reverse order
// gives 8.
D3DXMATRIX *D3DXMatrixMultiply(D3DXMATRIX *out, const D3DXMATRIX *left, const D3DXMATRIX *right)
{
    D3DXMATRIX p;  // out may be either operand
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += left->m[r][k] * right->m[k][c];
            p.m[r][c] = s;
        }
    *out = p;
    return out;
}

D3DXMATRIX *D3DXMatrixTranspose(D3DXMATRIX *out, const D3DXMATRIX *in)
{
    D3DXMATRIX t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            t.m[r][c] = in->m[c][r];
    *out = t;
    return out;
}

D3DXMATRIX *D3DXMatrixInverse(D3DXMATRIX *out, float *determinant, const D3DXMATRIX *in)
{
    // Gauss-Jordan with partial pivoting, in double so that rotations come back orthonormal.
    double a[4][8];
    // The left half starts as the input and the right half as the identity; the row steps that
    // turn the left into the identity turn the right into the inverse.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            a[r][c] = in->m[r][c];
            a[r][c + 4] = r == c ? 1.0 : 0.0;
        }
    double det = 1;
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c]))
                pivot = r;
        // No usable pivot means a singular matrix: the determinant is reported as 0 and out is
        // left untouched.
        if (std::fabs(a[pivot][c]) < 1e-12) {
            if (determinant)
                *determinant = 0;
            return nullptr;
        }
        if (pivot != c) {
            for (int k = 0; k < 8; ++k)
                std::swap(a[c][k], a[pivot][k]);
            det = -det;
        }
        // The pivot has to be taken before its row is divided by it. Scaling by 2, 4 and 5 gives
        // 40.
        det *= a[c][c];
        double inv = 1.0 / a[c][c];
        for (int k = 0; k < 8; ++k)
            a[c][k] *= inv;
        for (int r = 0; r < 4; ++r)
            if (r != c && a[r][c] != 0) {
                double f = a[r][c];
                for (int k = 0; k < 8; ++k)
                    a[r][k] -= f * a[c][k];
            }
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out->m[r][c] = static_cast<float>(a[r][c + 4]);
    if (determinant)
        *determinant = static_cast<float>(det);
    return out;
}

D3DXMATRIX *D3DXMatrixTranslation(D3DXMATRIX *out, float x, float y, float z)
{
    *out = Identity();
    out->_41 = x;
    out->_42 = y;
    out->_43 = z;
    return out;
}

D3DXMATRIX *D3DXMatrixScaling(D3DXMATRIX *out, float sx, float sy, float sz)
{
    *out = Identity();
    out->_11 = sx;
    out->_22 = sy;
    out->_33 = sz;
    return out;
}

D3DXMATRIX *D3DXMatrixRotationX(D3DXMATRIX *out, float angle)
{
    // The angle is in radians; a quarter turn takes +y to +z.
    float c = std::cos(angle), s = std::sin(angle);
    *out = Identity();
    out->_22 = c;
    out->_23 = s;
    out->_32 = -s;
    out->_33 = c;
    return out;
}

D3DXMATRIX *D3DXMatrixRotationY(D3DXMATRIX *out, float angle)
{
    // A quarter turn takes +z to +x, which is why the minus sign sits in the first row here.
    float c = std::cos(angle), s = std::sin(angle);
    *out = Identity();
    out->_11 = c;
    out->_13 = -s;
    out->_31 = s;
    out->_33 = c;
    return out;
}

D3DXMATRIX *D3DXMatrixRotationZ(D3DXMATRIX *out, float angle)
{
    float c = std::cos(angle), s = std::sin(angle);
    *out = Identity();
    out->_11 = c;
    out->_12 = s;
    out->_21 = -s;
    out->_22 = c;
    return out;
}

D3DXMATRIX *D3DXMatrixLookAtLH(D3DXMATRIX *out, const D3DXVECTOR3 *eye, const D3DXVECTOR3 *target,
                               const D3DXVECTOR3 *up)
{
    // Eye and target must differ, and up must not be parallel to the line between them, or axes
    // collapse to zero.
    D3DXVECTOR3 z = Normal(Sub(*target, *eye));
    D3DXVECTOR3 x = Normal(Cross(*up, z));
    D3DXVECTOR3 y = Cross(z, x);
    *out = Identity();
    // The axes form columns, so a point's product with each is its view coordinate; the fourth row
    // moves the eye to the origin.
    out->_11 = x.x, out->_12 = y.x, out->_13 = z.x;
    out->_21 = x.y, out->_22 = y.y, out->_23 = z.y;
    out->_31 = x.z, out->_32 = y.z, out->_33 = z.z;
    out->_41 = -Dot(x, *eye), out->_42 = -Dot(y, *eye), out->_43 = -Dot(z, *eye);
    return out;
}

D3DXMATRIX *D3DXMatrixPerspectiveOffCenterLH(D3DXMATRIX *out, float l, float r, float b, float t, float zn, float zf)
{
    D3DXMATRIX m;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m.m[i][j] = 0;
    m._11 = 2 * zn / (r - l);
    m._22 = 2 * zn / (t - b);
    m._31 = (l + r) / (l - r);
    m._32 = (t + b) / (b - t);
    // With _34 copying z into w, depth runs from 0 at zn to 1 at zf. For 1 and 5, z = 5 gives
    // (6.25 - 1.25) / 5 = 1.
    m._33 = zf / (zf - zn);
    m._34 = 1;
    m._43 = zn * zf / (zn - zf);
    *out = m;
    return out;
}
