! The forced oscillator of ../forced_oscillator.toml as a compiled plug-in
! written in Fortran: the descriptor of kestrel/model.h as a bind(c) type,
! filled on the first call of kestrel_model().
!   gfortran -O2 -shared -fPIC forced_oscillator.f90 -o libforced_oscillator.so
module forced_oscillator
  use, intrinsic :: iso_c_binding
  implicit none
  private
  public :: kestrel_model

  integer(c_int32_t), parameter :: model_version = 1   ! KESTREL_MODEL_VERSION

  ! The C struct KestrelModel, field by field.
  type, bind(c) :: kestrel_model_t
    integer(c_int32_t) :: version
    integer(c_int32_t) :: size
    type(c_ptr) :: name
    type(c_ptr) :: description
    integer(c_int32_t) :: n
    integer(c_int32_t) :: parameter_count
    type(c_ptr) :: variable_names
    type(c_ptr) :: initial_values
    type(c_ptr) :: parameter_names
    type(c_ptr) :: parameter_defaults
    real(c_double) :: t0
    real(c_double) :: t_end
    integer(c_int32_t) :: stiff
    integer(c_int32_t) :: autonomous
    type(c_funptr) :: rhs
    type(c_funptr) :: jacobian
    type(c_funptr) :: time_derivative
    type(c_ptr) :: user
    type(c_ptr) :: reference
    type(c_ptr) :: reference_source
  end type

  ! Parameters, in this order: omega0, zeta, force, omega.
  type(kestrel_model_t), target, save :: model
  character(kind=c_char, len=18), target, save :: model_name = c_char_"forced_oscillator" // c_null_char
  character(kind=c_char, len=48), target, save :: model_description = &
      c_char_"Forced damped oscillator (Fortran plug-in)" // c_null_char
  character(kind=c_char, len=2), target, save :: x_name = c_char_"x" // c_null_char
  character(kind=c_char, len=2), target, save :: v_name = c_char_"v" // c_null_char
  character(kind=c_char, len=7), target, save :: omega0_name = c_char_"omega0" // c_null_char
  character(kind=c_char, len=5), target, save :: zeta_name = c_char_"zeta" // c_null_char
  character(kind=c_char, len=6), target, save :: force_name = c_char_"force" // c_null_char
  character(kind=c_char, len=6), target, save :: omega_name = c_char_"omega" // c_null_char
  type(c_ptr), target, save :: variable_names(3), parameter_names(5)
  real(c_double), target, save :: initial_values(2) = [1.0_c_double, 0.0_c_double]
  real(c_double), target, save :: parameter_defaults(4) = &
      [1.0_c_double, 0.05_c_double, 1.0_c_double, 1.2_c_double]
  logical, save :: filled = .false.

contains

  integer(c_int) function rhs(n, t, y, p, user, dydt) bind(c, name="forced_oscillator_rhs")
    integer(c_int32_t), value :: n
    real(c_double), value :: t
    real(c_double), intent(in) :: y(n), p(4)
    type(c_ptr), value :: user
    real(c_double), intent(out) :: dydt(n)
    dydt(1) = y(2)
    dydt(2) = p(3) * cos(p(4) * t) - 2.0_c_double * p(2) * p(1) * y(2) - p(1)**2 * y(1)
    rhs = 0
  end function

  ! Column-major n x n: jac(i, j) = df_i/dy_j.
  integer(c_int) function jacobian(n, t, y, p, user, jac) bind(c, name="forced_oscillator_jacobian")
    integer(c_int32_t), value :: n
    real(c_double), value :: t
    real(c_double), intent(in) :: y(n), p(4)
    type(c_ptr), value :: user
    real(c_double), intent(out) :: jac(n, n)
    jac(1, 1) = 0.0_c_double
    jac(2, 1) = -p(1)**2
    jac(1, 2) = 1.0_c_double
    jac(2, 2) = -2.0_c_double * p(2) * p(1)
    jacobian = 0
  end function

  integer(c_int) function time_derivative(n, t, y, p, user, ft) &
      bind(c, name="forced_oscillator_time_derivative")
    integer(c_int32_t), value :: n
    real(c_double), value :: t
    real(c_double), intent(in) :: y(n), p(4)
    type(c_ptr), value :: user
    real(c_double), intent(out) :: ft(n)
    ft(1) = 0.0_c_double
    ft(2) = -p(3) * p(4) * sin(p(4) * t)
    time_derivative = 0
  end function

  type(c_ptr) function kestrel_model() bind(c, name="kestrel_model")
    if (.not. filled) then
      variable_names = [c_loc(x_name), c_loc(v_name), c_null_ptr]
      parameter_names = [c_loc(omega0_name), c_loc(zeta_name), c_loc(force_name), &
                         c_loc(omega_name), c_null_ptr]
      model%version = model_version
      model%size = int(c_sizeof(model), c_int32_t)
      model%name = c_loc(model_name)
      model%description = c_loc(model_description)
      model%n = 2
      model%parameter_count = 4
      model%variable_names = c_loc(variable_names)
      model%initial_values = c_loc(initial_values)
      model%parameter_names = c_loc(parameter_names)
      model%parameter_defaults = c_loc(parameter_defaults)
      model%t0 = 0.0_c_double
      model%t_end = 50.0_c_double
      model%stiff = 0
      model%autonomous = 0
      model%rhs = c_funloc(rhs)
      model%jacobian = c_funloc(jacobian)
      model%time_derivative = c_funloc(time_derivative)
      model%user = c_null_ptr
      model%reference = c_null_ptr
      model%reference_source = c_null_ptr
      filled = .true.
    end if
    kestrel_model = c_loc(model)
  end function

end module
